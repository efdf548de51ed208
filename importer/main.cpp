// The plug-in glue: the factory the host calls by name, the importer object with its
// reference count, and the interface table through which the host reaches the importer.
#include <new>

#include "importer/GetMetadataForFile.h"
#include "platform/MetadataImporter.h"
#include "platform/PlugIn.h"
#include "platform/UUID.h"

// This bundle's factory; Info.plist maps it to MetadataImporterPluginFactory.
#define PLUGIN_ID "97AE239C-A52B-48B0-9E61-0DE5A62CB19E"

namespace {

HRESULT MetadataImporterQueryInterface(void *thisInstance, REFIID iid, void **interface);
ULONG MetadataImporterPluginAddRef(void *thisInstance);
ULONG MetadataImporterPluginRelease(void *thisInstance);

const MDImporterInterfaceStruct testInterfaceFtbl = {
    nullptr,
    MetadataImporterQueryInterface,
    MetadataImporterPluginAddRef,
    MetadataImporterPluginRelease,
    GetMetadataForFile,
};

// A pointer to the object is also the interface pointer handed to the host, since the
// table comes first.
struct MetadataImporterPluginType {
    const MDImporterInterfaceStruct *interfaceTable;
    UUIDRef factoryUUID;
    ULONG referenceCount;
};

MetadataImporterPluginType *AllocMetadataImporterPluginType(UUIDRef inFactoryID) {
    auto *object = new (std::nothrow) MetadataImporterPluginType{&testInterfaceFtbl, nullptr, 0};
    if (object == nullptr) return nullptr;
    object->factoryUUID = UUIDRetain(inFactoryID);
    PlugInAddInstanceForFactory(inFactoryID);
    object->referenceCount = 1;
    return object;
}

void DeallocMetadataImporterPluginType(MetadataImporterPluginType *object) {
    UUIDRef factoryID = object->factoryUUID;
    delete object;
    if (factoryID != nullptr) {
        PlugInRemoveInstanceForFactory(factoryID);
        UUIDRelease(factoryID);
    }
}

HRESULT MetadataImporterQueryInterface(void *thisInstance, REFIID iid, void **interface) {
    UUIDRef interfaceID = UUIDCreateFromUUIDBytes(iid);
    if (UUIDEqual(interfaceID, kMDImporterInterfaceID) || UUIDEqual(interfaceID, IUnknownUUID)) {
        static_cast<MetadataImporterPluginType *>(thisInstance)->interfaceTable->AddRef(thisInstance);
        *interface = thisInstance;
        UUIDRelease(interfaceID);
        return S_OK;
    }
    *interface = nullptr;
    UUIDRelease(interfaceID);
    return E_NOINTERFACE;
}

ULONG MetadataImporterPluginAddRef(void *thisInstance) {
    return ++static_cast<MetadataImporterPluginType *>(thisInstance)->referenceCount;
}

ULONG MetadataImporterPluginRelease(void *thisInstance) {
    auto *object = static_cast<MetadataImporterPluginType *>(thisInstance);
    const ULONG count = --object->referenceCount;
    if (count == 0) DeallocMetadataImporterPluginType(object);
    return count;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void *MetadataImporterPluginFactory(void *, UUIDRef typeID) {
    if (!UUIDEqual(typeID, kMDImporterTypeID)) return nullptr;
    UUIDRef factoryID = UUIDCreateFromString(PLUGIN_ID);
    if (factoryID == nullptr) return nullptr;
    MetadataImporterPluginType *object = AllocMetadataImporterPluginType(factoryID);
    UUIDRelease(factoryID);
    return object;
}
