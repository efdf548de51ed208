// The contract between an indexing host and a metadata importer plug-in: identifiers,
// result codes, and the interface table in the host's component layout (an interface
// pointer points to an object whose first field points to the table; every function takes
// that interface pointer first).
#pragma once

#include <stdint.h>

#include "platform/AttributeDictionary.h"
#include "platform/UUID.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef int32_t HRESULT;
typedef uint32_t ULONG;
// An interface identifier, passed by value.
typedef UUIDBytes REFIID;

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)

// The plug-in type of metadata importers: 8B08C4BF-415B-11D8-B3F9-0003936726FC.
#define kMDImporterTypeID                                                                                            \
    UUIDGetConstantUUIDWithBytes(0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11, 0xD8, 0xB3, 0xF9, 0x00, 0x03, 0x93, 0x67, \
                                 0x26, 0xFC)
// The importer interface: 6EBC27C4-899C-11D8-84AE-0003936726FC.
#define kMDImporterInterfaceID                                                                                       \
    UUIDGetConstantUUIDWithBytes(0x6E, 0xBC, 0x27, 0xC4, 0x89, 0x9C, 0x11, 0xD8, 0x84, 0xAE, 0x00, 0x03, 0x93, 0x67, \
                                 0x26, 0xFC)
// The interface every component answers to: 00000000-0000-0000-C000-000000000046.
#define IUnknownUUID                                                                                                 \
    UUIDGetConstantUUIDWithBytes(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, \
                                 0x00, 0x46)

// The importer interface table. Its first four entries are the component basics.
typedef struct MDImporterInterfaceStruct {
    void *reserved;
    HRESULT (*QueryInterface)(void *thisPointer, REFIID iid, void **interface);
    ULONG (*AddRef)(void *thisPointer);
    ULONG (*Release)(void *thisPointer);
    Boolean (*ImporterImportData)(void *thisInterface, AttributeDictionaryRef attributes, const char *contentTypeUTI,
                                  const char *pathToFile);
} MDImporterInterfaceStruct;

// What the host calls, by the name the bundle's property list gives, to create an object
// of `typeID`; the allocator is the host's and may be ignored. Returns an interface
// pointer holding one reference, or null.
typedef void *(*PlugInFactoryFunction)(void *allocator, UUIDRef typeID);

#ifdef __cplusplus
}
#endif
