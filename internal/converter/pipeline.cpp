#include "pipeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "codecs.hpp"
#include "colour/srgb.hpp"
#include "formats.hpp"
#include "jpeg_to_jxl.hpp"
#include "lossless.hpp"
#include "metadata/output.hpp"
#include "name_plan.hpp"
#include "naming.hpp"
#include "ops.hpp"
#include "output_file.hpp"
#include "variants.hpp"

namespace marrowfen::converter {

namespace {

// Creates `dir` and every missing parent with permission bits 755. A folder that is
// there already is fine; anything else in its place is an error.
Expected<void> makeFolders(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(systemError("mkdir", dir, ENOTDIR));
    }
    std::string parent = parentDir(dir);
    if (parent != dir && parent != ".") {
        if (auto made = makeFolders(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0755) != 0) {
        int err = errno;
        // Another writer may have made it between the status query and here.
        if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::unexpected(systemError("mkdir", dir, err));
    }
    return {};
}

}  // namespace

Expected<std::string> OutputTarget::write(std::size_t output, const std::string& wanted,
                                          bool overwrite, const std::vector<std::uint8_t>& bytes) {
    (void)output;
    if (overwrite) {
        if (auto written = writeImageFile(wanted, bytes); !written)
            return std::unexpected(written.error());
        return wanted;
    }
    // The free name is claimed on disk as the file goes there, so another
    // process writing into the folder at the same moment cannot take it too.
    return writeNewOutputFile(wanted, bytes, isFreeName);
}

namespace {

std::atomic<std::uint64_t> decodes{0};

// One output of a file on its way: its settings, where it goes, and once made
// its bytes or why it failed.
struct Pending {
    Settings settings;
    Settings encoding;  // the same with the original format resolved to the source's
    std::string wanted;
    std::optional<Error> error;
    std::vector<std::uint8_t> bytes;
    bool lossless = false;
    bool needsPixels = false;
};

// Decodes the source once and encodes every output in `pending` that needs its
// pixels. The pixels are freed when this returns, before any output is written.
void encodeFromPixels(const ImageFile& file, std::vector<Pending>& pending) {
    std::vector<std::size_t> wanting;
    for (std::size_t k = 0; k < pending.size(); ++k)
        if (pending[k].needsPixels) wanting.push_back(k);
    if (wanting.empty()) return;
    // The run-wide switches are the same for every output.
    const Settings& run = pending[wanting.front()].settings;

    // A drawing (SVG) is drawn already cropped, once, at the largest size an
    // output asks for; the others are resized from that.
    bool drawn = false;
    std::vector<VectorPlan> plans(pending.size());
    DecodeHint hint;
    hint.vector = [&](double width, double height) {
        drawn = true;
        VectorPlan largest;
        std::uint64_t most = 0;
        for (std::size_t k : wanting) {
            plans[k] = planVectorRender(width, height, file.Edits, pending[k].settings);
            const std::uint64_t pixels = std::uint64_t(std::max(plans[k].width, 0)) *
                                         std::uint64_t(std::max(plans[k].height, 0));
            if (k == wanting.front() || pixels > most) largest = plans[k], most = pixels;
        }
        return largest;
    };
    // Converting colours to sRGB costs the same for every pixel, so a photo is
    // converted on the smaller of the picture before and after the resize: a
    // 24 MP photo fitted to 1920x1080 has a twelfth of the pixels left. Cropping
    // and resampling do not depend on the colour space; the adjustments and the
    // watermark come after and see sRGB.
    hint.deferColour = true;
    // A resize that shrinks the picture enough lets the decoder hand out a
    // smaller one; the size the full picture would resize to is kept, so only
    // the pixels differ, and by little. With several outputs the reduced picture
    // must do for every one of them.
    std::vector<std::optional<std::pair<int, int>>> reducedTargets(pending.size());
    bool reduced = false;
    if (!run.ExactDecode) {
        hint.reduce = [&](int width, int height, int reducedWidth, int reducedHeight) {
            reduced = true;
            for (std::size_t k : wanting) {
                reducedTargets[k] = reducedDecodeTarget(width, height, reducedWidth,
                                                        reducedHeight, file.Edits,
                                                        pending[k].settings);
                reduced = reduced && reducedTargets[k].has_value();
            }
            return reduced;
        };
    }
    decodes.fetch_add(1, std::memory_order_relaxed);
    auto image = loadImage(file.Path, hint);
    if (!image) {
        for (std::size_t k : wanting)
            pending[k].error = Error::wrap("cannot load image", image.error());
        return;
    }

    // The source's EXIF and XMP wait beside the edit stage; the encoder decides
    // what of them goes with the finished picture. A profile left for later is
    // never written: outputs are sRGB.
    ImageMetadata metadata = std::move(image->metadata);
    const std::vector<std::uint8_t> profile = std::exchange(metadata.icc, {});
    const int fullWidth = image->width, fullHeight = image->height;
    Image shared = drawn ? std::move(*image) : applyCrop(std::move(*image), file.Edits);
    // A crop is often meant to hide part of the picture: what of the metadata
    // would still show the whole goes with it.
    if (drawn ? file.Edits.CropEnabled : shared.width != fullWidth || shared.height != fullHeight)
        metadata = metadata::forCroppedPicture(std::move(metadata));

    // The size each output's resize makes of the shared picture, where it makes
    // a new picture no larger than it.
    std::vector<std::optional<std::pair<int, int>>> targets(pending.size());
    if (!drawn && !reduced) {
        for (std::size_t k : wanting) {
            if (resizeEnlarges(shared, pending[k].settings)) continue;
            const auto size = resizedSize(shared.width, shared.height, pending[k].settings);
            if (size && size->first >= 1 && size->second >= 1 && size->first <= shared.width &&
                size->second <= shared.height)
                targets[k] = std::pair{int(size->first), int(size->second)};
        }
    }
    // First every output's picture at its own size, largest first, so that a
    // smaller one can be resized from a larger one's: a picture resized to at
    // least twice an output's size each way is as good a start for it as the
    // decoded one, within a few levels, and much smaller (a 12 MP photo's 400 px
    // thumbnail costs a tenth from its 1280 px variant). A whole decode asked for
    // keeps every output resized from it.
    const auto area = [&](std::size_t k) {
        return targets[k] ? std::uint64_t(targets[k]->first) * std::uint64_t(targets[k]->second)
                          : std::uint64_t(shared.width) * std::uint64_t(shared.height);
    };
    std::vector<std::size_t> order = wanting;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return area(a) > area(b); });
    const bool cascade = !run.ExactDecode;
    const auto serves = [&](const Image& picture, std::size_t k) {
        return targets[k] && picture.width >= 2 * targets[k]->first &&
               picture.height >= 2 * targets[k]->second;
    };
    // Colours as decoded; empty where the output starts from the shared picture.
    std::vector<std::optional<Image>> sized(pending.size());
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::size_t k = order[at];
        try {
            if (drawn) {
                const VectorPlan& plan = plans[k];
                if (plan.width != shared.width || plan.height != shared.height)
                    sized[k] = resize(shared, plan.width, plan.height);
            } else if (reduced) {
                sized[k] = resize(shared, reducedTargets[k]->first, reducedTargets[k]->second);
            } else if (targets[k]) {
                const Image* from = &shared;
                if (cascade)
                    for (std::size_t j : std::span(order).first(at))
                        if (sized[j] && serves(*sized[j], k) && sized[j]->width < from->width)
                            from = &*sized[j];
                sized[k] = resize(*from, targets[k]->first, targets[k]->second);
            } else if (!resizeEnlarges(shared, pending[k].settings)) {
                sized[k] = resizedCopy(shared, pending[k].settings);
            }
        } catch (const std::bad_alloc&) {
            pending[k].error = Error("out of memory");
        } catch (const std::length_error&) {
            pending[k].error = Error("out of memory");
        }
    }

    // Then each output's colours, adjustments, watermark and encoding, on its own
    // picture. The shared one goes as soon as no output needs it any more: the
    // last that does takes it.
    std::size_t sharedUsers = 0;
    for (std::size_t k : wanting) sharedUsers += !pending[k].error && !sized[k];
    if (sharedUsers == 0) shared = Image();
    for (std::size_t at = 0; at < wanting.size(); ++at) {
        const std::size_t k = wanting[at];
        Pending& out = pending[k];
        if (out.error) continue;
        const bool last = at + 1 == wanting.size();
        bool converted = profile.empty();
        const auto toSrgb = [&](Image& picture) {
            if (converted) return;
            converted = true;
            picture.metadata.icc = profile;
            colour::convertToSrgb(picture);
        };
        // Whatever runs out of memory here fails this output only.
        try {
            Image edited;
            if (sized[k]) {
                edited = std::move(*sized[k]);
                sized[k].reset();
            } else {
                edited = --sharedUsers == 0 ? std::move(shared) : shared;
                if (resizeEnlarges(edited, out.settings)) {
                    toSrgb(edited);
                    edited = applyResize(std::move(edited), out.settings);
                }
            }
            toSrgb(edited);
            edited = applyFilters(std::move(edited), file.Edits);
            edited = applyWatermark(std::move(edited), out.settings);
            edited.metadata = last ? std::move(metadata) : metadata;

            auto encoded = encodeToBytes(edited, out.encoding);
            if (!encoded)
                out.error = encoded.error();
            else
                out.bytes = std::move(*encoded);
        } catch (const std::bad_alloc&) {
            out.error = Error("out of memory");
        } catch (const std::length_error&) {
            out.error = Error("out of memory");
        }
    }
}

}  // namespace

std::uint64_t pipelineDecodes() { return decodes.load(std::memory_order_relaxed); }

std::vector<Expected<Converted>> convertFileOutputs(const ImageFile& file,
                                                    const Settings& settings, std::int64_t index,
                                                    OutputTarget& target) {
    const std::vector<Settings> outputs = outputSettings(settings);
    std::vector<Pending> pending(outputs.size());
    for (std::size_t k = 0; k < outputs.size(); ++k) pending[k].settings = outputs[k];
    const auto settleAll = [&](const Error& error) {
        std::vector<Expected<Converted>> failed;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            target.settled(k);
            failed.push_back(std::unexpected(error));
        }
        return failed;
    };

    if (holdsNul(file.Path) || holdsNul(settings.OutputDir))
        return settleAll(Error("invalid path: it holds a NUL byte"));
    bool anyLeft = false;
    for (Pending& out : pending) {
        if (auto fits = checkResize(out.settings); !fits)
            out.error = fits.error();
        else
            anyLeft = true;
    }
    if (anyLeft) {
        std::string dir = settings.OutputDir.empty() ? parentDir(file.Path) : settings.OutputDir;
        if (auto made = makeFolders(dir); !made)
            return settleAll(Error::wrap("cannot create output dir", made.error()));
    }
    for (std::size_t k = 0; k < pending.size(); ++k) {
        Pending& out = pending[k];
        if (out.error) continue;
        auto named = wantedOutputPath(file, out.settings, index);
        if (!named) {
            out.error = named.error();
            continue;
        }
        out.wanted = std::move(*named);
        target.planned(k, out.wanted);
    }

    // The outputs that need no decode: a file that keeps its format and its pixels
    // is written as its own bytes, and a JPEG going unchanged to JPEG XL at full
    // quality keeps its own coefficients.
    for (Pending& out : pending) {
        if (out.error) continue;
        out.encoding = out.settings;
        if (out.settings.OutputFormat == kOriginalFormat) {
            auto kept = losslessOutput(file, out.settings);
            if (!kept) {
                out.error = Error::wrap("cannot load image", kept.error());
                continue;
            }
            if (*kept) {
                out.bytes = std::move(**kept);
                out.lossless = true;
                continue;
            }
            out.encoding.OutputFormat = sourceOutputFormat(file.Path);
            if (out.encoding.OutputFormat.empty()) {
                out.error = Error("unsupported output format: no encoder writes the format of " +
                                  file.Path);
                continue;
            }
        }
        if (auto jxl = unchangedJpegAsJxl(file, out.settings)) {
            out.bytes = std::move(*jxl);
            continue;
        }
        out.needsPixels = true;
    }

    // The source is decoded completely, and every output encoded, before anything
    // is written; and an output replaces what is at its path only once the new
    // file is complete, so converting a file onto itself never loses it. The
    // pixels are freed before the target may wait for its turn to write.
    encodeFromPixels(file, pending);

    std::vector<Expected<Converted>> results;
    results.reserve(pending.size());
    for (std::size_t k = 0; k < pending.size(); ++k) {
        Pending& out = pending[k];
        if (out.error) {
            target.settled(k);
            results.push_back(std::unexpected(*out.error));
            continue;
        }
        auto written = target.write(k, out.wanted, out.settings.Overwrite, out.bytes);
        std::vector<std::uint8_t>().swap(out.bytes);
        target.settled(k);
        if (!written)
            results.push_back(std::unexpected(written.error()));
        else
            results.push_back(Converted{std::move(*written), out.lossless});
    }
    return results;
}

Expected<Converted> convertFileDetailed(const ImageFile& file, const Settings& settings,
                                        std::int64_t index, OutputTarget& target) {
    auto outputs = convertFileOutputs(file, settings, index, target);
    for (auto& output : outputs)
        if (!output) return output;
    return std::move(outputs.front());
}

Expected<std::string> convertFile(const ImageFile& file, const Settings& settings,
                                  std::int64_t index, OutputTarget& target) {
    auto converted = convertFileDetailed(file, settings, index, target);
    if (!converted) return std::unexpected(converted.error());
    return std::move(converted->output);
}

Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index) {
    OutputTarget firstFreeName;
    return ConvertFile(file, settings, index, firstFreeName);
}

std::vector<Result> ConvertFileOutputs(const ImageFile& file, const Settings& settings,
                                       std::int64_t index, OutputTarget& target) {
    auto start = std::chrono::steady_clock::now();
    std::vector<Expected<Converted>> outputs;
    // Whatever runs out of memory, in this thread or a pixel worker, fails this
    // file only; the run goes on with the next.
    const auto failedAll = [&](const std::string& message) {
        outputs.assign(outputCount(settings), std::unexpected(Error(message)));
    };
    try {
        outputs = convertFileOutputs(file, settings, index, target);
    } catch (const std::bad_alloc&) {
        failedAll("out of memory");
    } catch (const std::length_error&) {
        failedAll("out of memory");
    } catch (const std::exception& e) {
        failedAll(e.what());
    }
    const std::int64_t duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
    std::vector<Result> results;
    results.reserve(outputs.size());
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        Result result;
        result.ID = file.ID;
        result.Variant = settings.Variants.empty() ? 0 : static_cast<std::int64_t>(k);
        if (!outputs[k]) {
            result.Error = outputs[k].error().message();
        } else {
            result.Success = true;
            result.Output = outputs[k]->output;
            result.Lossless = outputs[k]->lossless;
            result.Duration = duration;
        }
        results.push_back(std::move(result));
    }
    return results;
}

Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index,
                   OutputTarget& target) {
    auto results = ConvertFileOutputs(file, settings, index, target);
    for (Result& result : results)
        if (!result.Success) return std::move(result);
    return std::move(results.front());
}

}  // namespace marrowfen::converter
