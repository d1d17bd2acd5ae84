#pragma once
// Tolerant reading of record fields from JSON: a missing key or null leaves the
// zero value, unknown keys are ignored, and a value of the wrong type is an error
// that names the field. Shared by every record that crosses the page boundary.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "path_text.hpp"

namespace marrowfen::json_fields {

using json = nlohmann::json;

inline Error wrongType(const std::string& record, const char* key, const char* expected) {
    return Error(record + ": field \"" + key + "\" must be " + expected);
}

// Reads fields of one JSON object into a record; the first type error sticks.
class Reader {
public:
    Reader(const json& object, std::string record) : obj_(object), record_(std::move(record)) {
        if (!obj_.is_object() && !obj_.is_null()) error_ = Error(record_ + ": must be a JSON object");
    }

    void text(const char* key, std::string& out) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_string()) return setError(key, "a text");
        out = v->get<std::string>();
    }

    // A path as the page holds it, escaped by pathToText; decoded to its bytes.
    void path(const char* key, std::string& out) {
        text(key, out);
        out = pathFromText(out);
    }

    void boolean(const char* key, bool& out) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_boolean()) return setError(key, "true or false");
        out = v->get<bool>();
    }

    void integer(const char* key, std::int64_t& out) {
        const json* v = find(key);
        if (!v) return;
        if (v->is_number_integer()) {
            if (v->is_number_unsigned() &&
                v->get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return setError(key, "an integer in the 64-bit range");
            out = v->get<std::int64_t>();
            return;
        }
        if (v->is_number_float()) {
            double d = v->get<double>();
            // A whole number written as 85.0 is still an integer; 85.5 is not.
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
                out = static_cast<std::int64_t>(d);
                return;
            }
        }
        setError(key, "an integer");
    }

    void number(const char* key, double& out) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_number()) return setError(key, "a number");
        out = v->get<double>();
    }

    template <typename Record, typename ReadFn>
    void object(const char* key, Record& out, ReadFn read) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_object()) return setError(key, "an object");
        auto r = read(*v);
        if (!r) {
            if (!error_) error_ = Error::wrap(record_ + ": field \"" + key + "\"", r.error());
            return;
        }
        out = *r;
    }

    // An array of objects, each read by `read`; an item that fails names its place.
    template <typename Item, typename ReadFn>
    void list(const char* key, std::vector<Item>& out, ReadFn read) {
        const json* v = find(key);
        if (!v) return;
        if (!v->is_array()) return setError(key, "a list");
        std::vector<Item> items;
        items.reserve(v->size());
        for (std::size_t i = 0; i < v->size(); ++i) {
            auto r = read((*v)[i]);
            if (!r) {
                if (!error_)
                    error_ = Error::wrap(record_ + ": field \"" + key + "\" item " +
                                             std::to_string(i + 1),
                                         r.error());
                return;
            }
            items.push_back(std::move(*r));
        }
        out = std::move(items);
    }

    bool ok() const { return !error_.has_value(); }
    const Error& error() const { return *error_; }

private:
    const json* find(const char* key) {
        if (error_ || !obj_.is_object()) return nullptr;
        auto it = obj_.find(key);
        if (it == obj_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    void setError(const char* key, const char* expected) {
        if (!error_) error_ = wrongType(record_, key, expected);
    }

    const json& obj_;
    std::string record_;
    std::optional<Error> error_;
};

}  // namespace marrowfen::json_fields
