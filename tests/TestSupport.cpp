/*
 * Supplies what the tests share: temporary folders and streams made from bytes, images copied into
 * comparable values, lists of sample files, the kernel's read counters and a runner for
 * command-line tools. Bytes usually go from a string through a temporary file or pipe into a
 * Stream, and a decoder's image comes back through takePixels to be compared with one from
 * curved(). Failed setup steps, such as making a folder, throw so that the test stops there. The
 * read counters come from /proc and so need Linux.
 */
#include "tests/TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// POSIX leaves it to the program to declare this; runTool passes it on so that the tool inherits
// the test's environment.
extern char **environ;

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "grids-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and `pattern` holds
    // the real name only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, std::string_view bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string show(double value) {
    // NaNs are caught first because printf may show their sign. For other values 17 significant
    // digits are enough to tell any two doubles apart.
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

int code(Scan result) { return result == Scan::value ? 1 : result == Scan::noValue ? 0 : EOF; }

Stream streamOf(std::string_view bytes) {
    FILE *file = std::tmpfile();
    if (file == nullptr) throw std::runtime_error("tmpfile failed");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Rewinding also flushes the bytes just written, so the reader starts at the first of them.
    std::rewind(file);
    return Stream(file);
}

Stream pipeStreamOf(std::string_view bytes) {
    int ends[2];
    // All bytes are written before anyone reads, so a text larger than the pipe's buffer would
    // block here forever.
    if (bytes.size() >= 65536 || pipe(ends) != 0) throw std::runtime_error("pipe failed");
    const bool written = write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // The reader meets the end of the file only once the writing end is closed.
    close(ends[1]);
    FILE *file = fdopen(ends[0], "r");
    if (!written || file == nullptr) throw std::runtime_error("pipe failed");
    return Stream(file);
}

bool probeFile(SizeProbe probe, const std::string &path, std::int32_t *columns, std::int32_t *rows) {
    Stream stream = Stream::open(path.c_str());
    return probe(stream, path.c_str(), columns, rows);
}

Pixels takePixels(GrayImageRef image) {
    Pixels result;
    if (image == nullptr) return result;
    result.width = GrayImageGetWidth(image);
    result.height = GrayImageGetHeight(image);
    const std::uint8_t *pixels = GrayImageGetPixels(image);
    // The pixels are copied before the image that owns them is released. They are read as one run
    // of width * height bytes, with no padding between rows.
    result.bytes.assign(pixels,
                        pixels + static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
    GrayImageRelease(image);
    return result;
}

void PrintTo(const Pixels &pixels, std::ostream *out) {
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a
    for (std::uint8_t byte : pixels.bytes) digest = (digest ^ byte) * 1099511628211u;
    *out << pixels.width << " x " << pixels.height << " image, bytes " << std::hex << digest << std::dec;
}

// The count of gray bytes is not checked against the size; a wrong count shows up as a failed
// comparison.
Pixels curved(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t> &gray) {
    Pixels pixels{width, height, {}};
    for (std::uint8_t g : gray) pixels.bytes.push_back(toneCurved(g));
    return pixels;
}

// The fraction is cut, not rounded: 127 gives sqrt(127 / 255) * 255 = 179.96, so 179.
std::uint8_t toneCurved(double gray) {
    return static_cast<std::uint8_t>(static_cast<int>(std::sqrt(gray / 255.0) * 255.0));
}

std::string deepFolder(const std::string &base, std::size_t length) {
    std::string folder = base;
    while (folder.size() < length) {
        // One byte is set aside for the slash. From a base of 10 bytes to a length of 300, the
        // names get 250 and then 38 characters: 10 + 251 + 39 = 300. If a single byte is left
        // over, no name fits and the function throws.
        const std::size_t name = std::min<std::size_t>(250, length - folder.size() - 1);
        if (name == 0) throw std::invalid_argument("no room for a folder name");
        folder += "/" + std::string(name, 'd');
        if (mkdir(folder.c_str(), 0700) != 0)
            throw std::runtime_error("mkdir failed at " + std::to_string(folder.size()));
    }
    return folder;
}

std::vector<std::string> examplePaths(const std::string &folder) {
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".hdr") paths.push_back(folder + "/" + entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting makes each run visit the files alike.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> fixturePaths() {
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(FIXTURES_DIR)) {
        std::string extension = entry.path().extension().string();
        // The cast to unsigned char matters: tolower is undefined for negative char values.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Headers, .prj files and world files are read beside their grids.
        const bool companion = extension == ".hdr" || extension == ".prj" || extension == ".wld" || extension == ".blw";
        if (entry.is_regular_file() && !companion) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string examplesAtThePathLimit(const std::string &base) {
    std::size_t longestName = 0;
    for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        longestName = std::max(longestName, entry.path().filename().string().size());
    }
    // PATH_MAX counts the closing null, hence the first - 1; the last is for the slash. With a
    // limit of 4096 and a longest name of 20, the folder gets 4074 bytes and that file's path
    // 4095.
    const std::string folder = deepFolder(base, PATH_MAX - 1 - longestName - 1);
    for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        const std::string copy = folder + "/" + entry.path().filename().string();
        std::ofstream out(copy, std::ios::binary);
        out << contentsOf(entry.path().string());
        if (!out) throw std::runtime_error("cannot write " + copy.substr(0, 80));
    }
    return folder;
}

namespace {

// `wanted` includes the colon, as the key is read up to the next space. Reading the counters is
// itself a read and adds to later results.
std::uint64_t readCount(const std::string &wanted) {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == wanted) return value;
    }
    throw std::runtime_error("no " + wanted + " in /proc/self/io");
}

}  // namespace

std::uint64_t bytesReadSoFar() { return readCount("rchar:"); }

std::uint64_t readCallsSoFar() { return readCount("syscr:"); }

std::string contentsOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string replacedOnce(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::invalid_argument("not in the text: " + from);
    return text.replace(at, from.size(), to);
}

ToolRun runTool(const std::string &program, const std::vector<std::string> &arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // argv points into `words`, which must not change or go away before the tool is started.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The folder is deleted on return, so both files are read back before that. Files, unlike
    // pipes, cannot fill up and stall a tool that prints a lot.
    const TempDir capture;
    const std::string outputPath = capture.path() + "/stdout";
    const std::string errorsPath = capture.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ToolRun run;
    pid_t pid;
    // posix_spawn takes `program` as a path and does not search PATH. If it fails, exitCode stays
    // -1.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A tool ended by a signal has no exit status, so it also leaves -1.
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = contentsOf(outputPath);
    run.errors = contentsOf(errorsPath);
    return run;
}
