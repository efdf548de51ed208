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

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "grids/Formats.h"
#include "grids/input/Files.h"
#include "importer/GetMetadataForFile.h"
#include "platform/ContentType.h"
#include "platform/Refusal.h"
#include "platform/Request.h"
#include "confined/DecodeChannel.h"
#include "drawing/PngFile.h"
#include "drawing/Thumbnail.h"

namespace py = pybind11;

namespace {

// The module's exception classes, made once at import.
PyObject *gridError = nullptr;
PyObject *cancelledError = nullptr;

[[noreturn]] void raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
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
    if (!S_ISREG(status.st_mode)) raise(gridError, resolved + ": not a regular file");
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

    // Whether to give the read up, asking the token; for a confined read, from a thread that
    // does not hold the interpreter's lock. Never without a token.
    Cancellation cancellation() {
        if (token_.is_none()) return {};
        return [this] { return ask(this); };
    }
    // A request that asks the token; none without one.
    RequestRef request() {
        if (token_.is_none()) return nullptr;
        request_.reset(RequestCreateWithCheck(&CancelToken::ask, this));
        if (!request_) throw std::bad_alloc();
        return request_.get();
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

    struct Releaser {
        void operator()(Request *request) const { RequestRelease(request); }
    };
    py::object token_;
    std::unique_ptr<Request, Releaser> request_;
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

std::string contentTypeOf(const std::string &path, const py::object &contentType) {
    if (contentType.is_none()) return ContentTypeForPath(path.c_str());
    return contentType.cast<std::string>();
}

// grids-decode, found from where this module was loaded: the package's private folder lies
// at the same place relative to the module in the build and install trees.
std::string decoderPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&decoderPath), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string module(info.dli_fname);
    return module.substr(0, module.rfind('/') + 1) + GRIDS_DECODER_FROM_MODULE;
}

// The preview or thumbnail of `given`, as grid2png draws it; raises what stopped it.
GrayPixels draw(const py::object &given, const py::object &size, const py::object &contentType,
                const py::object &cancel, bool confined) {
    const std::string path = resolve(given);
    const DecodeJob job{path, contentTypeOf(path, contentType), thumbnailSize(size)};
    CancelToken token(cancel);
    token.raiseIfCancelled();
    GrayPixels drawn;
    std::string reason;
    bool ok = false;
    if (confined) {
        const std::string helper = decoderPath();
        DecodeOutcome outcome;
        {
            py::gil_scoped_release unlocked;
            outcome = decodeWithHelper(helper, job, token.cancellation());
        }
        ok = outcome.drawn;
        if (ok) drawn = std::move(outcome.drawing);
        reason = !outcome.reason.empty()
                     ? outcome.reason
                     : "the confined decoder ended without an answer (status " + std::to_string(outcome.status) + ")";
    } else {
        RequestRef request = token.request();
        py::gil_scoped_release unlocked;
        const GridDrawing drawing(job.path.c_str(), job.contentType.c_str(), job.size, request);
        ok = static_cast<bool>(drawing);
        if (ok) {
            const std::uint8_t *pixels = drawing.pixels();
            const std::size_t count =
                static_cast<std::size_t>(drawing.width()) * static_cast<std::size_t>(drawing.height());
            drawn = GrayPixels{drawing.width(), drawing.height(), {pixels, pixels + count}};
        } else {
            reason = refusalReason();
        }
    }
    if (!ok) {
        token.raiseIfCancelled();
        raise(gridError, path + ": " + reason);
    }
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

// The size that the first of `formats` to recognise the file gives, and that format's name.
// Raises GridError, with why, when none does and `required`.
std::optional<std::tuple<std::string, std::int32_t, std::int32_t>> probe(const py::object &given,
                                                                         std::span<const GridFormat *const> formats,
                                                                         bool required) {
    const std::string path = resolve(given);
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    const GridFormat *format = nullptr;
    {
        py::gil_scoped_release unlocked;
        format = probeGridSize(path.c_str(), formats, &columns, &rows);
    }
    if (format == nullptr) {
        if (required) raise(gridError, path + ": " + refusalReason());
        return std::nullopt;
    }
    return std::make_tuple(std::string(format->name), columns, rows);
}

// `name(path, *, size=None, content_type=None, cancel=None, confined=False)`: the drawing
// handed to `convert`.
template <typename Convert>
void defineDrawing(py::module_ &module, const char *name, Convert convert) {
    module.def(
        name,
        [convert](const py::object &path, const py::object &size, const py::object &contentType,
                  const py::object &cancel,
                  bool confined) { return convert(draw(path, size, contentType, cancel, confined)); },
        py::arg("path"), py::kw_only(), py::arg("size") = py::none(), py::arg("content_type") = py::none(),
        py::arg("cancel") = py::none(), py::arg("confined") = false);
}

}  // namespace

PYBIND11_MODULE(_grids, module) {
    module.doc() = "The grid-reading library of grids (use the package grids, which documents it).";
    // Named as the package shows them; they live as long as the interpreter.
    gridError = PyErr_NewException("grids.GridError", PyExc_Exception, nullptr);
    cancelledError = PyErr_NewException("grids.Cancelled", PyExc_Exception, nullptr);
    if (gridError == nullptr || cancelledError == nullptr) throw py::error_already_set();
    module.attr("GridError") = py::handle(gridError);
    module.attr("Cancelled") = py::handle(cancelledError);

    module.def(
        "size",
        [](const py::object &path) -> std::optional<std::tuple<std::int32_t, std::int32_t>> {
            const auto found = probe(path, probeOrder(), false);
            if (!found) return std::nullopt;
            return std::make_tuple(std::get<1>(*found), std::get<2>(*found));
        },
        py::arg("path"));
    // The format and size of a grid, the E00 grid's too; why not, for any other file.
    module.def(
        "identify", [](const py::object &path) { return *probe(path, identifyOrder(), true); }, py::arg("path"));
    defineDrawing(module, "read", asArray);
    defineDrawing(module, "png", asPng);
    module.attr("__version__") = GRIDS_VERSION;
}
