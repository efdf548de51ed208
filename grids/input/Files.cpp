#include "grids/input/Files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "grids/input/CharClass.h"
#include "grids/input/FileStatus.h"
#include "grids/input/HandedFiles.h"

namespace {

// The path part of a file URL, still escaped; empty when the URL is not one we open.
std::string_view filePathOfURL(std::string_view url) {
    url.remove_prefix(std::strlen("file:"));
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        const std::size_t slash = url.find('/');
        if (slash == std::string_view::npos) return {};
        const std::string_view host = url.substr(0, slash);
        if (!host.empty() && !ascii::equalIgnoringCase(host, "localhost")) return {};
        url.remove_prefix(slash);
    }
    if (!url.starts_with('/')) return {};
    return url.substr(0, url.find_first_of("?#"));
}

bool percentDecode(std::string_view escaped, char *path, std::size_t size) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '%') {
            // Two hex digits; a zero byte would cut the path short.
            unsigned byte = 0;
            const char *digits = escaped.data() + i + 1;
            if (escaped.size() - i < 3 || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2 ||
                byte == 0) {
                return false;
            }
            c = static_cast<char>(byte);
            i += 2;
        }
        if (length + 1 >= size) return false;
        path[length++] = c;
    }
    path[length] = '\0';
    return true;
}

}  // namespace

bool fileSystemRepresentation(const char *url, char *path, std::size_t size) {
    if (url == nullptr || size == 0) return false;
    const std::string_view text(url);
    if (!ascii::startsWithIgnoringCase(text, "file:")) {
        if (text.size() + 1 > size) return false;
        std::memcpy(path, text.data(), text.size() + 1);
        return true;
    }
    const std::string_view escaped = filePathOfURL(text);
    return !escaped.empty() && percentDecode(escaped, path, size);
}

Stream openFile(const char *url, char (&path)[kPathBufferSize]) {
    if (!fileSystemRepresentation(url, path, sizeof path)) return Stream(nullptr);
    return openGridFile(path);
}

Stream openGridFile(const char *path) {
    if (const HandedFiles *handed = HandedFiles::inUse()) return Stream::adopt(handed->openGrid(path));
    return Stream::open(path);
}

CString changeExtension(const char *path, const char *extension) {
    if (path == nullptr || extension == nullptr || std::strlen(extension) != 3) return nullptr;
    const std::size_t length = std::strlen(path);
    if (length < 5 || path[length - 4] != '.') return nullptr;
    CString result = allocateArray<char>(length + 1);
    if (!result) return nullptr;
    std::memcpy(result.get(), path, length - 3);
    std::memcpy(result.get() + length - 3, extension, 4);
    return result;
}

namespace {

// The file name at the end of `path`, without its folder.
std::string_view fileNameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Upper case first for names whose letters are all upper case (GRID.BIL), lower case first
// for every other.
bool upperFirst(std::string_view name) {
    const auto isUpper = [](char c) { return ascii::isUpper(static_cast<unsigned char>(c)); };
    const auto isLower = [](char c) { return ascii::isLower(static_cast<unsigned char>(c)); };
    return std::ranges::any_of(name, isUpper) && std::ranges::none_of(name, isLower);
}

// `name`, whose characters from `from` on are an extension, with that extension in one
// case, then in the other: upper case first when `upper` holds.
std::array<std::string, 2> namesInEitherCase(std::string name, std::size_t from, bool upper) {
    std::array<std::string, 2> names;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const bool upperCase = k == 0 ? upper : !upper;
        for (std::size_t i = from; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            name[i] = static_cast<char>(upperCase ? ascii::toUpper(c) : ascii::toLower(c));
        }
        names[k] = name;
    }
    return names;
}

// The names openCompanionFile tries, in order; none when the path has no three-letter
// extension.
std::vector<std::string> replacedNames(const char *path, const char *extension) {
    const CString name = changeExtension(path, extension);
    if (!name) return {};
    const std::size_t length = std::strlen(path);
    const auto names = namesInEitherCase(name.get(), length - 3, upperFirst(std::string_view(path + length - 3, 3)));
    return {names.begin(), names.end()};
}

// The names openRenamedCompanionFile tries, in order; none when the file's name has no
// extension.
std::vector<std::string> renamedNames(const char *path, const char *extension) {
    if (path == nullptr || extension == nullptr) return {};
    const std::string_view own(path);
    const std::size_t nameStart = own.rfind('/') + 1;
    const std::size_t dot = own.rfind('.');
    if (dot == std::string_view::npos || dot <= nameStart) return {};
    const std::string_view ownExtension = own.substr(dot + 1);
    const auto names =
        namesInEitherCase(std::string(own.substr(0, dot + 1)) + extension, dot + 1, upperFirst(ownExtension));
    return {names.begin(), names.end()};
}

// The names openAppendedCompanionFile tries, in order.
std::vector<std::string> appendedNames(const char *path, const char *extension) {
    if (path == nullptr || extension == nullptr || *path == '\0') return {};
    const std::string_view own(path);
    const auto names =
        namesInEitherCase(std::string(own) + "." + extension, own.size() + 1, upperFirst(fileNameOf(own)));
    return {names.begin(), names.end()};
}

// How a companion is opened: never waiting (a FIFO would wait for a writer).
constexpr int kCompanionFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// `name`, a link, opened beneath its folder: followed only while it stays there.
int openBeneathFolder(const std::string &name) {
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const int directory = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    open_how how{};
    how.flags = kCompanionFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int descriptor =
        static_cast<int>(syscall(SYS_openat2, directory, name.c_str() + (slash + 1), &how, sizeof how));
    const int error = errno;
    ::close(directory);
    // A kernel that cannot hold a path beneath a folder follows no link.
    errno = descriptor < 0 && error == ENOSYS ? ELOOP : error;
    return descriptor;
}

// A companion, opened as the readers open them: from the handed files in a decoder.
Stream openCompanionStream(const std::string &name) {
    if (const HandedFiles *handed = HandedFiles::inUse()) return Stream::adopt(handed->openCompanion(name));
    std::int64_t size = -1;
    const int descriptor = openCompanionDescriptor(name.c_str(), &size);
    return Stream::ofRegularFile(descriptor, size);
}

// Why a companion that is there cannot be used, from the errno its opening left.
std::string whyUnusable(const std::string &shown, int error) {
    switch (error) {
    case EXDEV:
        return "the header " + shown + " is a link that leads out of the grid's folder, which is not followed";
    case ELOOP:
        return "the header " + shown + " is a link that cannot be followed";
    case EISDIR:
    case EINVAL:
        return "the header " + shown + " is not a regular file";
    default:
        return "the header " + shown + " cannot be read: " + std::strerror(error);
    }
}

// The first of `names` that opens. A file larger than a companion can be is refused from
// its size, unread. `why`, when given, is told of a companion that is there and cannot be
// used (empty when there is simply none).
Stream openFirst(const std::vector<std::string> &names, std::string *why) {
    for (const std::string &name : names) {
        Stream stream = openCompanionStream(name);
        const std::string shown(fileNameOf(name));
        if (!stream) {
            if (why != nullptr && why->empty() && errno != ENOENT) *why = whyUnusable(shown, errno);
            continue;
        }
        if (stream.size() > kMaxCompanionSize) {
            if (why != nullptr) *why = "the header " + shown + " is larger than a header can be";
            return Stream(nullptr);
        }
        return stream;
    }
    return Stream(nullptr);
}

}  // namespace

int openCompanionDescriptor(const char *name, std::int64_t *size) {
    // Most names asked for are not there, and looking a name up costs half of an opening
    // that fails. What else the look finds, the opening finds again.
    struct stat status;
    if (fstatat(AT_FDCWD, name, &status, AT_SYMLINK_NOFOLLOW) != 0 && (errno == ENOENT || errno == ENOTDIR)) return -1;
    // A file beside the grid, not a link: the one call almost every companion takes.
    int descriptor = open(name, kCompanionFlags | O_NOFOLLOW);
    if (descriptor < 0 && errno == ELOOP) descriptor = openBeneathFolder(name);
    return keepRegularFile(descriptor, kCompanionFlags, size);
}

Stream openCompanionFile(const char *path, const char *extension, std::string *why) {
    return openFirst(replacedNames(path, extension), why);
}

Stream openRenamedCompanionFile(const char *path, const char *extension, std::string *why) {
    return openFirst(renamedNames(path, extension), why);
}

Stream openAppendedCompanionFile(const char *path, const char *extension, std::string *why) {
    return openFirst(appendedNames(path, extension), why);
}

std::vector<std::string> companionFileNames(const char *path, const char *extension) {
    std::vector<std::string> names = replacedNames(path, extension);
    for (auto more : {renamedNames, appendedNames}) {
        for (std::string &name : more(path, extension)) {
            if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
        }
    }
    return names;
}

bool hasCompanionFile(const char *path, const char *extension) {
    return std::ranges::any_of(companionFileNames(path, extension),
                               [](const std::string &name) { return static_cast<bool>(openCompanionStream(name)); });
}

bool isCompanionHeader(const char *path) { return hasExtension(path, {".hdr"}); }

std::string companionName(const char *path, const char *extension) {
    const CString name = changeExtension(path, extension);
    if (!name) return {};
    return std::string(fileNameOf(name.get()));
}

bool hasExtension(const char *path, std::initializer_list<const char *> extensions) {
    if (path == nullptr) return false;
    return std::ranges::any_of(extensions,
                               [&](const char *extension) { return ascii::endsWithIgnoringCase(path, extension); });
}

std::vector<std::string> renamedCompanionNames(const char *path, const char *extension) {
    return renamedNames(path, extension);
}

std::vector<std::string> worldFileExtensions(const char *path) {
    if (path == nullptr) return {};
    const std::string_view own(path);
    const std::size_t nameStart = own.rfind('/') + 1;
    const std::size_t dot = own.rfind('.');
    if (dot == std::string_view::npos || dot <= nameStart || own.size() - dot < 3 || own.size() - dot > 5) return {};
    std::string extension;
    for (const char c : own.substr(dot + 1)) {
        if (!ascii::isLetter(c) && !ascii::isDigit(c)) return {};
        extension.push_back(static_cast<char>(ascii::toLower(c)));
    }
    std::vector<std::string> extensions;
    const auto add = [&](std::string world) {
        if (std::ranges::find(extensions, world) == extensions.end()) extensions.push_back(std::move(world));
    };
    add({extension.front(), extension.back(), 'w'});
    add(extension + "w");
    add({extension[0], extension[1], 'w'});
    return extensions;
}

std::vector<std::string> namesOfDecode(const char *path, bool placing) {
    std::vector<std::string> names = {path};
    const auto add = [&](std::vector<std::string> more) {
        for (std::string &name : more) {
            if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
        }
    };
    add(companionFileNames(path, "hdr"));
    if (placing) {
        add(renamedNames(path, "prj"));
        for (const std::string &world : worldFileExtensions(path)) add(renamedNames(path, world.c_str()));
        add(renamedNames(path, "wld"));
    }
    return names;
}

std::vector<std::string> companionsBeside(const char *path, std::vector<std::string> *unopened, bool placing) {
    std::vector<std::string> found;
    std::vector<std::string> names = namesOfDecode(path, placing);
    for (std::size_t i = 1; i < names.size(); ++i) {
        const int descriptor = openCompanionDescriptor(names[i].c_str());
        if (descriptor >= 0) {
            close(descriptor);
            found.push_back(std::move(names[i]));
            continue;
        }
        const int error = errno;
        const bool whatItIs = error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP ||
                              error == EISDIR || error == EINVAL;
        if (unopened != nullptr && !whatItIs) unopened->push_back(std::move(names[i]));
    }
    return found;
}

std::vector<HandedFile> openFilesOfDecode(const char *path, bool placing) {
    std::vector<HandedFile> files;
    for (std::string &name : namesOfDecode(path, placing)) {
        const bool grid = files.empty();
        const int descriptor = grid ? openRegularFile(name.c_str()) : openCompanionDescriptor(name.c_str());
        files.push_back(HandedFile{std::move(name), descriptor, descriptor < 0 ? errno : 0});
    }
    return files;
}
