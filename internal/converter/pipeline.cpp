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
#include "colour/wide.hpp"
#include "formats.hpp"
#include "jpeg_to_jxl.hpp"
#include "lossless.hpp"
#include "metadata/level.hpp"
#include "metadata/output.hpp"
#include "name_plan.hpp"
#include "naming.hpp"
#include "ops.hpp"
#include "output_file.hpp"
#include "size_budget.hpp"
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
                                          bool overwrite, const OutputContent& content) {
    (void)output;
    if (overwrite) {
        if (auto written = writeOutputFile(wanted, content); !written)
            return std::unexpected(written.error());
        return wanted;
    }
    // The free name is claimed on disk as the file goes there, so another
    // process writing into the folder at the same moment cannot take it too.
    return writeNewOutputFile(wanted, content, isFreeName);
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
    std::string copyOf;  // instead of bytes: the source is copied as it is
    bool lossless = false;
    bool overBudget = false;
    bool needsPixels = false;
};

// Whether kept wide colours can go into the output: only a format that carries
// a profile can say which colours they are.
bool keepsWideColour(const Settings& encoding) {
    const auto format = lookupOutputFormat(encoding.OutputFormat);
    return encoding.KeepWideColour && format && carriesColourProfile(format->kind);
}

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
    // watermark come after and see sRGB (or the kept wide colours).
    hint.deferColour = true;
    // The decode keeps wide colours when any output keeps them; the others are
    // converted to sRGB on their own pictures.
    for (std::size_t k : wanting) hint.keepWideColour |= keepsWideColour(pending[k].encoding);
    // A resize that shrinks the picture enough lets the decoder hand out a
    // smaller one; the size the full picture would resize to is kept, so only
    // the pixels differ, and by little. With several outputs the reduced picture
    // must do for every one of them.
    std::vector<std::optional<std::pair<int, int>>> reducedTargets(pending.size());
    bool reduced = false;
    if (!run.ExactDecode) {
        hint.reduce = [&](const ReducedDecode& offer) {
            reduced = true;
            for (std::size_t k : wanting) {
                reducedTargets[k] = reducedDecodeTarget(offer, file.Edits, pending[k].settings);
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
    // never written: outputs are sRGB, but for kept wide colours, whose profile
    // goes with them and which the edits and the watermark then work in.
    ImageMetadata metadata = std::move(image->metadata);
    const std::vector<std::uint8_t> profile = std::exchange(metadata.icc, {});
    const bool wideSource =
        hint.keepWideColour && !profile.empty() && colour::isWideGamut(profile);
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
        const bool wide = wideSource && keepsWideColour(out.encoding);
        bool converted = profile.empty() || wide;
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
            edited = applyWatermark(std::move(edited), out.settings,
                                    wide ? std::span<const std::uint8_t>(profile)
                                         : std::span<const std::uint8_t>());
            edited.metadata = last ? std::move(metadata) : metadata;
            if (wide) edited.metadata.icc = profile;

            auto encoded = encodeToBudget(edited, out.encoding);
            if (!encoded) {
                out.error = encoded.error();
            } else {
                out.bytes = std::move(encoded->bytes);
                out.overBudget = encoded->overBudget;
            }
        } catch (const std::bad_alloc&) {
            out.error = Error("out of memory");
        } catch (const std::length_error&) {
            out.error = Error("out of memory");
        }
    }
}

// Writes one output's bytes, or under NeverLarger, when they came out larger than
// the source, the source's own bytes where they can stand in for them.
Expected<Converted> writeOutput(const ImageFile& file, const Pending& out, std::size_t k,
                                std::int64_t sourceSize, OutputTarget& target) {
    const bool copy = !out.copyOf.empty();
    const auto encodedSize = copy ? sourceSize : static_cast<std::int64_t>(out.bytes.size());
    if (out.settings.NeverLarger && !out.lossless && encodedSize > sourceSize) {
        // The source's own bytes stand in only where they are what the output
        // would have been but for the encoding: the same format, the same picture
        // and, when metadata is to go, without it. Anything else would hand the
        // user a file that differs from what was asked for, so it is left out.
        Converted skipped;
        skipped.sourceSize = sourceSize;
        skipped.outputSize = encodedSize;
        const auto format = lookupOutputFormat(out.encoding.OutputFormat);
        if (!format || sourceOutputKind(file.Path) != format->kind) {
            skipped.skipped =
                "the output would be larger than the source, which is of another format";
            return skipped;
        }
        auto standIn = sourceStandIn(file, out.settings);
        if (!standIn) return std::unexpected(Error::wrap("cannot read source", standIn.error()));
        if (!*standIn) {
            skipped.skipped =
                "the output would be larger than the source, which cannot stand in for it: "
                "the edits, resize, watermark or metadata removal change it";
            return skipped;
        }
        auto written = target.write(k, out.wanted, out.settings.Overwrite, **standIn);
        if (!written) return std::unexpected(written.error());
        return Converted{.output = std::move(*written),
                         .lossless = true,
                         .sourceSize = sourceSize,
                         .outputSize = static_cast<std::int64_t>((*standIn)->size()),
                         .keptOriginal = true};
    }
    auto written =
        target.write(k, out.wanted, out.settings.Overwrite,
                     copy ? OutputContent::copyOfFile(out.copyOf) : OutputContent(out.bytes));
    if (!written) return std::unexpected(written.error());
    return Converted{.output = std::move(*written),
                     .lossless = out.lossless,
                     .overBudget = out.overBudget,
                     .sourceSize = sourceSize,
                     .outputSize = encodedSize};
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
    if (!metadata::levelFromText(settings.Metadata))
        return settleAll(Error(unknownMetadataLevel(settings.Metadata)));
    if (!settings.OutputDir.empty()) {
        if (auto sub = relativeOutputDir(file.RelativeDir); !sub) return settleAll(sub.error());
    }
    bool anyLeft = false;
    for (Pending& out : pending) {
        if (auto fits = checkResize(out.settings); !fits)
            out.error = fits.error();
        else
            anyLeft = true;
    }
    if (anyLeft) {
        // The output folder, with the file's relative folder under it when it has one.
        if (auto made = makeFolders(outputFolder(file, settings)); !made)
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

    struct stat sourceStatus {};
    const std::int64_t sourceSize =
        ::stat(file.Path.c_str(), &sourceStatus) == 0 ? sourceStatus.st_size : 0;

    // The outputs that need no decode: a file that keeps its format and its pixels
    // is written as its own bytes, and a JPEG going unchanged to JPEG XL at full
    // quality keeps its own coefficients; either only when within the size budget.
    for (Pending& out : pending) {
        if (out.error) continue;
        out.encoding = out.settings;
        const auto fits = [&](std::size_t size) {
            const auto budget = sizeBudget(out.encoding);
            return !budget || static_cast<std::int64_t>(size) <= *budget;
        };
        if (out.settings.OutputFormat == kOriginalFormat) {
            out.encoding.OutputFormat = sourceOutputFormat(file.Path);
            // A plain copy goes from file to file inside the system, never through
            // this process's memory.
            if (losslessWay(file, out.settings) == LosslessWay::Copy &&
                fits(static_cast<std::size_t>(sourceSize))) {
                out.copyOf = file.Path;
                out.lossless = true;
                continue;
            }
            auto kept = losslessOutput(file, out.settings);
            if (!kept) {
                out.error = Error::wrap("cannot load image", kept.error());
                continue;
            }
            if (*kept && fits((*kept)->size())) {
                out.bytes = std::move(**kept);
                out.lossless = true;
                continue;
            }
            if (out.encoding.OutputFormat.empty()) {
                out.error = Error("unsupported output format: no encoder writes the format of " +
                                  file.Path);
                continue;
            }
        }
        if (auto jxl = unchangedJpegAsJxl(file, out.settings); jxl && fits(jxl->size())) {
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
        if (!out.error) {
            results.push_back(writeOutput(file, out, k, sourceSize, target));
            std::vector<std::uint8_t>().swap(out.bytes);
        } else {
            results.push_back(std::unexpected(*out.error));
        }
        target.settled(k);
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
    std::int64_t sourceSize = -1;  // read once, when a failed output needs it first
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        Result result;
        result.ID = file.ID;
        result.Variant = settings.Variants.empty() ? 0 : static_cast<std::int64_t>(k);
        if (!outputs[k]) {
            result.Error = outputs[k].error().message();
            if (sourceSize < 0) {
                struct stat st {};
                sourceSize = ::stat(file.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                 ? st.st_size
                                 : 0;
            }
            result.SourceSize = sourceSize;
        } else {
            const Converted& converted = *outputs[k];
            result.Success = true;
            result.Output = converted.output;
            result.Lossless = converted.lossless;
            result.OverBudget = converted.overBudget;
            result.SourceSize = sourceSize = converted.sourceSize;
            result.OutputSize = converted.outputSize;
            result.KeptOriginal = converted.keptOriginal;
            result.Skipped = converted.skipped;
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
