/*
 * Turns a bundle folder into a loaded plug-in whose factory function can be called. Info.plist
 * leads from the importer type's UUID to a factory UUID, and from that to a function name, which
 * is then looked up in the executable under Contents/MacOS. The library is loaded only after all
 * the property list lookups have succeeded, so an incomplete list runs none of the bundle's code.
 * The result owns the library and the factory UUID, and its factory pointer is good only while it
 * lives.
 */
#include "bundle/ImporterBundle.h"

#include <dlfcn.h>
#include <limits.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

struct PlistFree {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

struct UUIDReleaser {
    void operator()(UUID *uuid) const { UUIDRelease(uuid); }
};
using UUIDHolder = std::unique_ptr<UUID, UUIDReleaser>;

// The text belongs to the node: callers must not free it, nor use it once the tree is freed.
const char *stringValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return nullptr;
    return plist_get_string_ptr(node, nullptr);
}

// The value of `dictionary` under the key that spells `uuid` (the text form's case may vary).
plist_t itemForUUID(plist_t dictionary, UUIDRef uuid) {
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    plist_t found = nullptr;
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        // Each step hands over a key to be freed here and a value that still belongs to the
        // dictionary; a null value marks the end.
        plist_dict_next_item(dictionary, iterator, &key, &value);
        if (value == nullptr) break;
        const UUIDHolder keyID(UUIDCreateFromString(key));
        free(key);
        if (UUIDEqual(keyID.get(), uuid)) {
            found = value;
            break;
        }
    }
    free(iterator);
    return found;
}

plist_t dictionaryItem(plist_t dictionary, const char *key) {
    plist_t item = plist_dict_get_item(dictionary, key);
    return item != nullptr && plist_get_node_type(item) == PLIST_DICT ? item : nullptr;
}

}  // namespace

ImporterBundle::~ImporterBundle() {
    UUIDRelease(factoryID);
    // This may unmap the code `factory` points to, so nothing obtained through it may be used
    // afterwards.
    if (library != nullptr) dlclose(library);
}

std::unique_ptr<ImporterBundle> loadImporterBundle(const std::string &directory, std::string &error) {
    const std::string plistPath = directory + "/Contents/Info.plist";
    std::ifstream in(plistPath, std::ios::binary);
    if (!in) {
        error = "cannot read " + plistPath;
        return nullptr;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
    // Frees the tree on every return. `executable`, `factoryText` and `function` point into it, so
    // they end with it too.
    const Plist rootHolder(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        error = plistPath + " is not a property list";
        return nullptr;
    }

    auto bundle = std::make_unique<ImporterBundle>();
    const char *executable = stringValue(plist_dict_get_item(root, "CFBundleExecutable"));
    if (executable == nullptr || *executable == '\0') {
        error = plistPath + " has no CFBundleExecutable";
        return nullptr;
    }
    // A file name inside Contents/MacOS, never a path that leads elsewhere.
    if (std::string(executable).find('/') != std::string::npos || std::string(executable) == "..") {
        error = plistPath + ": CFBundleExecutable must be a file name, not " + executable;
        return nullptr;
    }
    plist_t types = dictionaryItem(root, "CFPlugInTypes");
    if (types == nullptr) {
        error = plistPath + " has no CFPlugInTypes";
        return nullptr;
    }
    plist_t factories = itemForUUID(types, kMDImporterTypeID);
    // Only the first factory listed counts. A missing key, a value that is not an array and an
    // entry that is not a string all end in the error below.
    const char *factoryText = factories != nullptr && plist_get_node_type(factories) == PLIST_ARRAY
                                  ? stringValue(plist_array_get_item(factories, 0))
                                  : nullptr;
    bundle->factoryID = factoryText != nullptr ? UUIDCreateFromString(factoryText) : nullptr;
    if (bundle->factoryID == nullptr) {
        error =
            plistPath + ": CFPlugInTypes has no factory for kMDImporterTypeID (8B08C4BF-415B-11D8-B3F9-0003936726FC)";
        return nullptr;
    }
    plist_t functions = dictionaryItem(root, "CFPlugInFactories");
    if (functions == nullptr) {
        error = plistPath + " has no CFPlugInFactories";
        return nullptr;
    }
    // Compared as a UUID again, so the two sections may spell the factory in different case.
    const char *function = stringValue(itemForUUID(functions, bundle->factoryID));
    if (function == nullptr) {
        error = plistPath + ": CFPlugInFactories has no function for factory " + factoryText;
        return nullptr;
    }
    bundle->factoryName = function;

    bundle->executablePath = directory + "/Contents/MacOS/" + executable;
    // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call;
    // RTLD_LOCAL keeps the bundle's symbols from serving libraries loaded later.
    bundle->library = dlopen(bundle->executablePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (bundle->library == nullptr) {
        error = "cannot load " + bundle->executablePath + ": " + dlerror();
        return nullptr;
    }
    bundle->factory = reinterpret_cast<PlugInFactoryFunction>(dlsym(bundle->library, function));
    if (bundle->factory == nullptr) {
        error = bundle->executablePath + " has no symbol " + function;
        return nullptr;
    }
    return bundle;
}

std::string defaultImporterBundle(std::string &error) {
    char program[PATH_MAX];
    // readlink writes no terminating zero, so the path is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        // Never a bundle of the current folder's, which anyone may have put there.
        error = std::string("cannot find the importer bundle installed with this program (/proc/self/exe: ") +
                (length < 0 ? std::strerror(errno) : "empty") + "); name it with --bundle DIR";
        return {};
    }
    const std::string path(program, static_cast<std::size_t>(length));
    // Cutting at the last slash drops the program's name: /usr/bin/tool gives /usr/bin/../
    // followed by the private folder. Whether the bundle exists is left to loadImporterBundle.
    return path.substr(0, path.rfind('/')) + "/../" GRIDS_PRIVATE_DIR "/GridImporter.mdimporter";
}
