// grids._grids: the library as Python sees it. Paths in, sizes, gray arrays and PNG bytes
// out; the interpreter's lock is released while a file is read, so that threads read in
// parallel. The package's __init__ re-exports it with its documentation.
#include <dlfcn.h>
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "confined/Launcher.h"
#include "drawing/Deadline.h"
#include "drawing/PngFile.h"
#include "drawing/Thumbnail.h"
#include "geo/GeoFields.h"
#include "geo/Placement.h"
#include "grids/Formats.h"
#include "grids/ReadRaster.h"
#include "grids/formats/TiffLibrary.h"
#include "grids/input/Files.h"
#include "importer/GetMetadataForFile.h"
#include "platform/ContentType.h"
#include "platform/Refusal.h"

namespace py = pybind11;

namespace {

// The module's exception classes, made once at import.
PyObject *gridError = nullptr;
PyObject *cancelledError = nullptr;

[[noreturn]] void raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// GridError for the file `given` (as the caller named it, its `filename`), whose message is
// `path: reason`.
[[noreturn]] void raiseGridError(const py::object &given, const std::string &message) {
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(gridError, "s", message.c_str()));
    if (!error || PyObject_SetAttrString(error.ptr(), "filename", given.ptr()) != 0) throw py::error_already_set();
    PyErr_SetObject(gridError, error.ptr());
    throw py::error_already_set();
}

// The file-system path that `given` names (str, bytes, os.PathLike, a file:// URI), checked
// to be a regular file that can be opened: anything else raises the OSError that opening it
// gives (FileNotFoundError, PermissionError, IsADirectoryError), with `given` as its name.
std::string resolve(const py::object &given) {
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(given);
    const std::string url = encoded;
    if (url.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte in the path");
    std::vector<char> path(kPathBufferSize);
    if (!fileSystemRepresentation(url.c_str(), path.data(), path.size())) {
        raise(PyExc_ValueError, url + ": not a file path or file:// URI that can be opened");
    }
    std::string resolved(path.data());
    // Opened without waiting, so that a FIFO without a writer does not block.
    const int descriptor = open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    const bool known = descriptor >= 0 && fstat(descriptor, &status) == 0;
    const int error = errno;
    if (descriptor >= 0) close(descriptor);
    if (!known) {
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, given.ptr());
        throw py::error_already_set();
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, given.ptr());
        throw py::error_already_set();
    }
    if (!S_ISREG(status.st_mode)) raiseGridError(given, resolved + ": not a regular file");
    return resolved;
}

// Why the last look at a file on this thread gave nothing.
std::string refusalReason() {
    char reason[512];
    return RefusalCopyReason(reason, sizeof reason) ? reason : "not a grid that can be read";
}

// A caller's cancellation token (anything with is_set()), asked each time a reader asks
// the host. The first exception it raises cancels the read and is raised again after.
class CancelToken {
public:
    explicit CancelToken(py::object token) : token_(std::move(token)) {}

    // Whether to give the read up, asking the token, from a thread that does not hold the
    // interpreter's lock (the reading thread, or a confined read's waiting one). Never
    // without a token.
    Cancellation cancellation() {
        if (token_.is_none()) return {};
        return [this] { return ask(this); };
    }
    // Before the read, and after a read that gave nothing, with the interpreter's lock held:
    // raises what the token raised, or Cancelled when it is set.
    void raiseIfCancelled() {
        if (failure_) {
            failure_->restore();
            throw py::error_already_set();
        }
        if (!token_.is_none() && (cancelled_ || isSet(token_))) {
            raise(cancelledError, "the read was cancelled");
        }
    }

private:
    static bool ask(void *context) {
        auto *self = static_cast<CancelToken *>(context);
        py::gil_scoped_acquire lock;
        try {
            self->cancelled_ = isSet(self->token_);
        } catch (py::error_already_set &error) {
            self->failure_ = std::move(error);
            self->cancelled_ = true;
        }
        return self->cancelled_;
    }
    static bool isSet(const py::object &token) {
        const int answer = PyObject_IsTrue(token.attr("is_set")().ptr());
        if (answer < 0) throw py::error_already_set();
        return answer != 0;
    }

    py::object token_;
    bool cancelled_ = false;
    std::optional<py::error_already_set> failure_;
};

std::int32_t thumbnailSize(const py::object &size) {
    if (size.is_none()) return 0;
    if (!py::isinstance<py::int_>(size) || py::isinstance<py::bool_>(size)) {
        raise(PyExc_TypeError, "size is a whole number of at least 1, or None");
    }
    long long side = 0;  // stays 0, refused, for a number beyond 64 bits
    try {
        side = size.cast<long long>();
    } catch (const py::cast_error &) {
    }
    if (side < 1 || side > INT32_MAX) raise(PyExc_ValueError, "size is a whole number of at least 1");
    return static_cast<std::int32_t>(side);
}

// The content type the caller gave, checked as grid2png checks it, or the one the file's
// name suggests.
std::string contentTypeOf(const std::string &path, const py::object &contentType) {
    if (contentType.is_none()) return ContentTypeForPath(path.c_str());
    if (!py::isinstance<py::str>(contentType)) raise(PyExc_TypeError, "content_type is a str, or None");
    const std::string type = contentType.cast<std::string>();
    if (!isKnownContentType(type.c_str())) {
        raise(PyExc_ValueError, "content_type '" + type + "' is no type of a grid that can be read");
    }
    return type;
}

// grids-decode, found from where this module was loaded: the package's private folder lies
// at the same place relative to the module in the build and install trees.
std::string decoderPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&decoderPath), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string module(info.dli_fname);
    return module.substr(0, module.rfind('/') + 1) + GRIDS_DECODER_FROM_MODULE;
}

// Seconds as a read's time limit; 0 for None, no limit.
std::chrono::milliseconds timeLimit(const py::object &timeout) {
    if (timeout.is_none()) return std::chrono::milliseconds(0);
    // A number of any kind (numpy's among them), but no truth value.
    if (py::isinstance<py::bool_>(timeout) || PyNumber_Check(timeout.ptr()) == 0) {
        raise(PyExc_TypeError, "timeout is a number of seconds, or None");
    }
    const double seconds = PyFloat_AsDouble(timeout.ptr());
    if (seconds == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    if (!(seconds > 0) || seconds >= 86400)
        raise(PyExc_ValueError, "timeout is a number of seconds above 0 and below a day");
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// A drawing, or why there is none.
struct Drawn {
    std::optional<GrayPixels> pixels;
    std::string reason;
    bool timedOut = false;
    GridIdentity identity;           // when the job asked for it: what identifyGrid answers, if known
    std::optional<GridFacts> facts;  // when the job asked for them
};

// Draws `job` in this process or in a confined decoder, with the interpreter's lock released.
Drawn drawJob(const DecodeJob &job, CancelToken &token, bool confined, std::chrono::milliseconds timeout) {
    Drawn drawn;
    if (confined) {
        const std::string helper = decoderPath();
        DecodeOutcome outcome;
        {
            py::gil_scoped_release unlocked;
            outcome = decodeWithHelper(helper, job, LaunchOptions{timeout, token.cancellation()});
        }
        if (outcome.drawn) drawn.pixels = std::move(outcome.drawing);
        drawn.reason = std::move(outcome.reason);
        drawn.timedOut = outcome.timedOut;
        if (outcome.identity) {
            const auto formats = decodeOrder();
            const auto place = static_cast<std::size_t>(outcome.identity->format);
            if (place < formats.size())
                drawn.identity = GridIdentity{formats[place], outcome.identity->columns, outcome.identity->rows, true};
        }
        drawn.facts = std::move(outcome.facts);
        return drawn;
    }
    py::gil_scoped_release unlocked;
    const DeadlineRequest request(timeout, token.cancellation());
    std::optional<GridFacts> facts;
    if (job.facts) facts.emplace();
    const GridDrawing drawing(job.path.c_str(), job.contentType.c_str(), job.size, request.get(),
                              facts ? &*facts : nullptr, job.identify ? &drawn.identity : nullptr);
    if (drawing) {
        if (facts && facts->known()) drawn.facts = std::move(facts);
        const std::uint8_t *pixels = drawing.pixels();
        const std::size_t count =
            static_cast<std::size_t>(drawing.width()) * static_cast<std::size_t>(drawing.height());
        drawn.pixels = GrayPixels{drawing.width(), drawing.height(), {pixels, pixels + count}};
    } else if (request.expired()) {
        drawn.reason = timeLimitReason(timeout);
        drawn.timedOut = true;
    } else {
        drawn.reason = refusalReason();
    }
    return drawn;
}

// Raises what stopped a drawing of `path` (`given` as the caller named it): the token's own,
// TimeoutError, or GridError.
[[noreturn]] void raiseFailure(const py::object &given, const std::string &path, const Drawn &drawn,
                               CancelToken &token) {
    token.raiseIfCancelled();
    if (drawn.timedOut) raise(PyExc_TimeoutError, path + ": " + drawn.reason);
    raiseGridError(given, path + ": " + drawn.reason);
}

// The geo fields of `facts` as JSON text (geoFields), made with the interpreter's lock
// released: placing a grid may take PROJ a while.
std::string geoJson(const GridFacts &facts) {
    py::gil_scoped_release unlocked;
    return geoFields(facts).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The preview or thumbnail of `given`, as grid2png draws it, with its facts when `facts`;
// raises what stopped it.
Drawn draw(const py::object &given, const py::object &size, const py::object &contentType, const py::object &cancel,
           bool confined, const py::object &timeout, bool facts) {
    const std::string path = resolve(given);
    DecodeJob job{path, contentTypeOf(path, contentType), thumbnailSize(size)};
    job.facts = facts;
    // A confined read always has a limit: no decoder outlives what its launcher waits for.
    std::chrono::milliseconds limit = timeLimit(timeout);
    if (confined && limit.count() == 0) limit = defaultTimeout(job.size);
    CancelToken token(cancel);
    token.raiseIfCancelled();
    Drawn drawn = drawJob(job, token, confined, limit);
    if (!drawn.pixels) raiseFailure(given, path, drawn, token);
    return drawn;
}

py::array_t<std::uint8_t> asArray(const GrayPixels &pixels) {
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(pixels.height), static_cast<py::ssize_t>(pixels.width)});
    std::memcpy(array.mutable_data(), pixels.pixels.data(), pixels.pixels.size());
    return array;
}

py::bytes asPng(const GrayPixels &pixels) {
    std::vector<std::uint8_t> png;
    std::string error;
    bool encoded = false;
    {
        py::gil_scoped_release unlocked;
        encoded = encodeGrayPng(pixels.pixels.data(), pixels.width, pixels.height, png, error);
    }
    if (!encoded) raise(PyExc_MemoryError, "the PNG could not be made: " + error);
    return py::bytes(reinterpret_cast<const char *>(png.data()), png.size());
}

using Identity = std::tuple<std::string, std::int32_t, std::int32_t>;

// The format that `find(&columns, &rows)` names for the file `given` (at `path`), and the
// size it found. Raises GridError, with why, when it names none and `required`.
template <typename Find>
std::optional<Identity> probe(const py::object &given, const std::string &path, bool required, Find find) {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    const GridFormat *format = nullptr;
    {
        py::gil_scoped_release unlocked;
        format = find(&columns, &rows);
    }
    if (format == nullptr) {
        if (required) raiseGridError(given, path + ": " + refusalReason());
        return std::nullopt;
    }
    return std::make_tuple(std::string(format->name), columns, rows);
}

// `name(path, *, size=None, content_type=None, cancel=None, confined=False, timeout=None)`:
// the drawing handed to `convert`.
template <typename Convert>
void defineDrawing(py::module_ &module, const char *name, Convert convert) {
    module.def(
        name,
        [convert](const py::object &path, const py::object &size, const py::object &contentType,
                  const py::object &cancel, bool confined, const py::object &timeout) {
            return convert(*draw(path, size, contentType, cancel, confined, timeout, false).pixels);
        },
        py::arg("path"), py::kw_only(), py::arg("size") = py::none(), py::arg("content_type") = py::none(),
        py::arg("cancel") = py::none(), py::arg("confined") = false, py::arg("timeout") = py::none());
}

// File names as os.fsdecode gives them: bytes that are no UTF-8 kept as surrogates.
py::list fileNames(const std::vector<std::string> &names) {
    py::list list;
    for (const std::string &name : names) {
        list.append(py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<py::ssize_t>(name.size()))));
    }
    return list;
}

// What an archive index records of one file: the format and size identify gives (None
// each when no reader recognises it), its thumbnail's PNG or why there is none, the
// companion files beside it that its readers look for (for a grid), and those of them
// that are there and could not be opened now. With `confined`, the format, size and
// drawing come from one confined decoder: nothing of the file is parsed here (its
// companions are only opened and closed). Raises OSError for a path that cannot be
// opened, and TimeoutError past `timeout`.
py::tuple describe(const py::object &given, const py::object &size, bool confined, const py::object &timeout) {
    const std::string path = resolve(given);
    const DecodeJob job{path, ContentTypeForPath(path.c_str()), thumbnailSize(size), true, true};
    std::chrono::milliseconds limit = timeLimit(timeout);
    if (limit.count() == 0) limit = defaultTimeout(job.size);
    CancelToken token{py::none()};
    Drawn drawn = drawJob(job, token, confined, limit);
    if (drawn.timedOut) raise(PyExc_TimeoutError, path + ": " + drawn.reason);
    std::optional<Identity> identity;
    if (drawn.identity.known) {
        if (drawn.identity.format != nullptr)
            identity =
                std::make_tuple(std::string(drawn.identity.format->name), drawn.identity.columns, drawn.identity.rows);
    } else if (!confined) {
        identity = probe(given, path, false, [&](std::int32_t *columns, std::int32_t *rows) {
            return identifyGrid(path.c_str(), job.contentType.c_str(), columns, rows);
        });
    }
    py::object format = py::none(), columns = py::none(), rows = py::none();
    std::vector<std::string> unopened;
    std::vector<std::string> companions;
    {
        py::gil_scoped_release unlocked;
        companions = companionsBeside(path.c_str(), &unopened, true);
    }
    if (identity) {
        format = py::str(std::get<0>(*identity));
        columns = py::int_(std::get<1>(*identity));
        rows = py::int_(std::get<2>(*identity));
    }
    // Companions only for a grid; those that could not be opened now, for any file.
    const py::list beside = identity ? fileNames(companions) : py::list();
    const py::list missing = fileNames(unopened);
    if (!drawn.pixels) {
        return py::make_tuple(format, columns, rows, py::none(), drawn.reason, beside, missing, py::none());
    }
    const py::object geo = drawn.facts ? py::object(py::str(geoJson(*drawn.facts))) : py::object(py::none());
    return py::make_tuple(format, columns, rows, asPng(*drawn.pixels), py::none(), beside, missing, geo);
}

}  // namespace

PYBIND11_MODULE(_grids, module) {
    module.doc() = "The grid-reading library of grids (use the package grids, which documents it).";
    // libtiff is loaded with the module, as when it was linked: an interpreter that cannot
    // load it cannot import the module, instead of refusing every TIFF as if the file said
    // so (an index worker would record that as the file's answer).
    if (tiffLibrary() == nullptr) throw py::import_error(tiffLibraryProblem());
    // Named as the package shows them; they live as long as the interpreter.
    gridError = py::object(py::module_::import("grids._errors").attr("GridError")).release().ptr();
    cancelledError = PyErr_NewException("grids.Cancelled", PyExc_Exception, nullptr);
    if (gridError == nullptr || cancelledError == nullptr) throw py::error_already_set();
    module.attr("GridError") = py::handle(gridError);
    module.attr("Cancelled") = py::handle(cancelledError);

    module.def(
        "size",
        [](const py::object &path) -> std::optional<std::tuple<std::int32_t, std::int32_t>> {
            const std::string resolved = resolve(path);
            const auto found = probe(path, resolved, false, [&](std::int32_t *columns, std::int32_t *rows) {
                return probeGridSize(resolved.c_str(), probeOrder(), columns, rows);
            });
            if (!found) return std::nullopt;
            return std::make_tuple(std::get<1>(*found), std::get<2>(*found));
        },
        py::arg("path"));
    // The format and size of a grid, named by the reader that draws it; why not, for any
    // other file.
    module.def(
        "identify",
        [](const py::object &given, const py::object &contentType) {
            const std::string path = resolve(given);
            const std::string type = contentTypeOf(path, contentType);
            return *probe(given, path, true, [&](std::int32_t *columns, std::int32_t *rows) {
                return identifyGrid(path.c_str(), type.c_str(), columns, rows);
            });
        },
        py::arg("path"), py::kw_only(), py::arg("content_type") = py::none());
    // Every format: (code, name), in the order identify asks them.
    py::list formats;
    for (const GridFormat *format : decodeOrder()) formats.append(py::make_tuple(format->code, format->name));
    module.attr("_formats") = formats;
    defineDrawing(module, "read", asArray);
    defineDrawing(module, "png", asPng);
    // Why this process cannot place grids with PROJ; empty when it can.
    module.def("_placing_problem", [] {
        py::gil_scoped_release unlocked;
        return placingProblem();
    });
    // Where the grid lies and what its values span, as gridinfo --geo --json gives them.
    module.def(
        "_info",
        [](const py::object &path, const py::object &contentType, const py::object &cancel, bool confined,
           const py::object &timeout) {
            const Drawn drawn = draw(path, py::none(), contentType, cancel, confined, timeout, true);
            return geoJson(drawn.facts ? *drawn.facts : GridFacts{});
        },
        py::arg("path"), py::kw_only(), py::arg("content_type") = py::none(), py::arg("cancel") = py::none(),
        py::arg("confined") = false, py::arg("timeout") = py::none());
    module.def("_describe", describe, py::arg("path"), py::kw_only(), py::arg("size"), py::arg("confined"),
               py::arg("timeout") = py::none());
    module.attr("__version__") = GRIDS_VERSION;
}
