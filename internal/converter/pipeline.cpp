#include "pipeline.hpp"

#include <sys/stat.h>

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

Expected<std::string> OutputTarget::write(const std::string& wanted, bool overwrite,
                                          const std::vector<std::uint8_t>& bytes) {
    if (overwrite) {
        if (auto written = writeImageFile(wanted, bytes); !written)
            return std::unexpected(written.error());
        return wanted;
    }
    // The free name is claimed on disk as the file goes there, so another
    // process writing into the folder at the same moment cannot take it too.
    return writeNewOutputFile(wanted, bytes, isFreeName);
}

Expected<Converted> convertFileDetailed(const ImageFile& file, const Settings& settings,
                                        std::int64_t index, OutputTarget& target) {
    if (holdsNul(file.Path) || holdsNul(settings.OutputDir))
        return fail("invalid path: it holds a NUL byte");
    if (auto fits = checkResize(settings); !fits) return std::unexpected(fits.error());
    if (!metadata::levelFromText(settings.Metadata))
        return fail(unknownMetadataLevel(settings.Metadata));
    if (!settings.OutputDir.empty()) {
        if (auto sub = relativeOutputDir(file.RelativeDir); !sub)
            return std::unexpected(sub.error());
    }
    // The output folder, with the file's relative folder under it when it has one.
    const std::string dir = outputFolder(file, settings);
    if (auto made = makeFolders(dir); !made)
        return std::unexpected(Error::wrap("cannot create output dir", made.error()));

    auto named = wantedOutputPath(file, settings, index);
    if (!named) return std::unexpected(named.error());
    const std::string wanted = std::move(*named);
    target.planned(wanted);

    struct stat sourceStatus {};
    const std::int64_t sourceSize =
        ::stat(file.Path.c_str(), &sourceStatus) == 0 ? sourceStatus.st_size : 0;

    // A file that keeps its format and its pixels is written as its own bytes,
    // unless they are over the size budget.
    Settings encoding = settings;
    if (settings.OutputFormat == kOriginalFormat) {
        encoding.OutputFormat = sourceOutputFormat(file.Path);
        auto kept = losslessOutput(file, settings);
        if (!kept) return std::unexpected(Error::wrap("cannot load image", kept.error()));
        const auto budget = sizeBudget(encoding);
        if (*kept && (!budget || static_cast<std::int64_t>((*kept)->size()) <= *budget)) {
            auto written = target.write(wanted, settings.Overwrite, **kept);
            if (!written) return std::unexpected(written.error());
            return Converted{.output = std::move(*written),
                             .lossless = true,
                             .sourceSize = sourceSize,
                             .outputSize = static_cast<std::int64_t>((*kept)->size())};
        }
        if (encoding.OutputFormat.empty())
            return fail("unsupported output format: no encoder writes the format of " + file.Path);
    }

    // The source is decoded completely before anything is written, and the output
    // replaces what is at its path only once the new file is complete, so
    // converting a file onto itself never loses it.
    // A JPEG going unchanged to JPEG XL at full quality keeps its own coefficients,
    // when they fit the size budget.
    std::vector<std::uint8_t> bytes = unchangedJpegAsJxl(file, settings).value_or(
        std::vector<std::uint8_t>{});
    if (const auto budget = sizeBudget(encoding);
        budget && static_cast<std::int64_t>(bytes.size()) > *budget)
        bytes.clear();
    bool overBudget = false;
    if (bytes.empty()) {
        // A drawing (SVG) is drawn already cropped and at its final size.
        bool drawn = false;
        DecodeHint hint;
        hint.vector = [&](double width, double height) {
            drawn = true;
            return planVectorRender(width, height, file.Edits, settings);
        };
        // Converting colours to sRGB costs the same for every pixel, so a photo is
        // converted on the smaller of the picture before and after the resize: a
        // 24 MP photo fitted to 1920x1080 has a twelfth of the pixels left. Cropping
        // and resampling do not depend on the colour space; the adjustments and the
        // watermark come after and see sRGB (or the kept wide colours).
        hint.deferColour = true;
        // Kept wide colours need a file that can say which they are.
        const auto format = lookupOutputFormat(encoding.OutputFormat);
        hint.keepWideColour =
            settings.KeepWideColour && format && carriesColourProfile(format->kind);
        // A resize that shrinks the picture enough lets the decoder hand out a
        // smaller one; the size the full picture would resize to is kept, so only
        // the pixels differ, and by little.
        std::optional<std::pair<int, int>> reducedTarget;
        if (!settings.ExactDecode) {
            hint.reduce = [&](int width, int height, int reducedWidth, int reducedHeight) {
                reducedTarget = reducedDecodeTarget(width, height, reducedWidth, reducedHeight,
                                                    file.Edits, settings);
                return reducedTarget.has_value();
            };
        }
        auto image = loadImage(file.Path, hint);
        if (!image) return std::unexpected(Error::wrap("cannot load image", image.error()));

        // The source's EXIF and XMP wait beside the edit stage; the encoder decides
        // what of them goes with the finished picture. A profile left for later is
        // never written: outputs are sRGB, but for kept wide colours, whose profile
        // goes with them and which the edits and the watermark then work in.
        ImageMetadata metadata = std::move(image->metadata);
        std::vector<std::uint8_t> profile = std::exchange(metadata.icc, {});
        const bool wide =
            hint.keepWideColour && !profile.empty() && colour::isWideGamut(profile);
        const auto toSrgb = [&profile, wide](Image& picture) {
            if (profile.empty() || wide) return;
            picture.metadata.icc = std::exchange(profile, {});
            colour::convertToSrgb(picture);
        };
        const int fullWidth = image->width, fullHeight = image->height;
        Image edited = drawn ? std::move(*image) : applyCrop(std::move(*image), file.Edits);
        // A crop is often meant to hide part of the picture: what of the metadata
        // would still show the whole goes with it.
        if (drawn ? file.Edits.CropEnabled
                  : edited.width != fullWidth || edited.height != fullHeight)
            metadata = metadata::forCroppedPicture(std::move(metadata));
        if (reducedTarget) {
            edited = resize(edited, reducedTarget->first, reducedTarget->second);
        } else {
            if (resizeEnlarges(edited, settings)) toSrgb(edited);
            edited = applyResize(std::move(edited), settings);
        }
        toSrgb(edited);
        edited = applyFilters(std::move(edited), file.Edits);
        edited = applyWatermark(std::move(edited), settings,
                                wide ? std::span<const std::uint8_t>(profile)
                                     : std::span<const std::uint8_t>());
        edited.metadata = std::move(metadata);
        if (wide) edited.metadata.icc = std::move(profile);

        auto encoded = encodeToBudget(edited, encoding);
        if (!encoded) return std::unexpected(encoded.error());
        bytes = std::move(encoded->bytes);
        overBudget = encoded->overBudget;
    }  // the pixels are freed before the target may wait for its turn to write

    const auto encodedSize = static_cast<std::int64_t>(bytes.size());
    if (settings.NeverLarger && encodedSize > sourceSize) {
        // The source's own bytes stand in only where they are what the output
        // would have been but for the encoding: the same format, the same picture
        // and, when metadata is to go, without it. Anything else would hand the
        // user a file that differs from what was asked for, so it is left out.
        Converted skipped;
        skipped.sourceSize = sourceSize;
        skipped.outputSize = encodedSize;
        const auto format = lookupOutputFormat(encoding.OutputFormat);
        if (!format || sourceOutputKind(file.Path) != format->kind) {
            skipped.skipped =
                "the output would be larger than the source, which is of another format";
            return skipped;
        }
        auto standIn = sourceStandIn(file, settings);
        if (!standIn) return std::unexpected(Error::wrap("cannot read source", standIn.error()));
        if (!*standIn) {
            skipped.skipped =
                "the output would be larger than the source, which cannot stand in for it: "
                "the edits, resize, watermark or metadata removal change it";
            return skipped;
        }
        auto written = target.write(wanted, settings.Overwrite, **standIn);
        if (!written) return std::unexpected(written.error());
        return Converted{.output = std::move(*written),
                         .lossless = true,
                         .sourceSize = sourceSize,
                         .outputSize = static_cast<std::int64_t>((*standIn)->size()),
                         .keptOriginal = true};
    }
    auto written = target.write(wanted, settings.Overwrite, bytes);
    if (!written) return std::unexpected(written.error());
    return Converted{.output = std::move(*written),
                     .overBudget = overBudget,
                     .sourceSize = sourceSize,
                     .outputSize = encodedSize};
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

Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index,
                   OutputTarget& target) {
    auto start = std::chrono::steady_clock::now();
    Expected<Converted> output = fail("out of memory");
    // Whatever runs out of memory, in this thread or a pixel worker, fails this
    // file only; the run goes on with the next.
    try {
        output = convertFileDetailed(file, settings, index, target);
    } catch (const std::bad_alloc&) {
        output = fail("out of memory");
    } catch (const std::length_error&) {
        output = fail("out of memory");
    } catch (const std::exception& e) {
        output = fail(e.what());
    }
    Result result;
    result.ID = file.ID;
    if (!output) {
        result.Error = output.error().message();
        struct stat st {};
        if (::stat(file.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) result.SourceSize = st.st_size;
        return result;
    }
    result.Success = true;
    result.Output = output->output;
    result.Lossless = output->lossless;
    result.OverBudget = output->overBudget;
    result.SourceSize = output->sourceSize;
    result.OutputSize = output->outputSize;
    result.KeptOriginal = output->keptOriginal;
    result.Skipped = output->skipped;
    result.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    return result;
}

}  // namespace marrowfen::converter
