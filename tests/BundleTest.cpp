// The importer as the host meets it: loaded from the built bundle through its property list.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/PlugIn.h"
#include "tests/TestSupport.h"
#include "bundle/ImporterBundle.h"

namespace {

using Interface = const MDImporterInterfaceStruct *const *;

// The object starts with a pointer to its function table, so the pointer is dereferenced twice to
// reach the entries.
const MDImporterInterfaceStruct &tableOf(void *object) { return **static_cast<Interface>(object); }

class BundleTest : public ::testing::Test {
protected:
    // The bundle is loaded once for all the tests here; release() hands ownership to the static
    // pointer, which TearDownTestSuite deletes.
    static void SetUpTestSuite() {
        std::string error;
        bundle = loadImporterBundle(GRIDS_BUNDLE_DIR, error).release();
        ASSERT_NE(bundle, nullptr) << error;
    }
    static void TearDownTestSuite() { delete bundle; }

    void *create(UUIDRef type) const { return bundle->factory(nullptr, type); }
    // The count belongs to the factory, not to a test, so a test that leaves an object unreleased
    // upsets the counts expected by the next.
    std::uint32_t liveInstances() const { return PlugInGetInstanceCountForFactory(bundle->factoryID); }
    // The count an object holds, read without changing it.
    static ULONG referenceCount(void *object) {
        // AddRef returns the count after raising it: an object held once gives 2, reported as 1.
        // Release then restores it, so the caller must already hold a reference.
        const ULONG raised = tableOf(object).AddRef(object);
        tableOf(object).Release(object);
        return raised - 1;
    }

    static ImporterBundle *bundle;
};

ImporterBundle *BundleTest::bundle = nullptr;

TEST_F(BundleTest, TheFactoryNamedByThePropertyListMakesAnImporter) {
    EXPECT_EQ(bundle->factoryName, "MetadataImporterPluginFactory");
    void *object = create(kMDImporterTypeID);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(referenceCount(object), 1u);
    EXPECT_EQ(liveInstances(), 1u) << "registered under the property list's factory identifier";
    EXPECT_EQ(tableOf(object).reserved, nullptr);

    // The fifth entry is the metadata extraction.
    TempDir dir;
    // Only the header is written, with no rows of values, so the size must come from ncols and
    // nrows.
    const std::string grid = dir.write("g.asc", "ncols 300\nnrows 200\nxllcorner 0\nyllcorner 0\ncellsize 1\n");
    AttributeDictionaryRef attributes = AttributeDictionaryCreate();
    EXPECT_TRUE(tableOf(object).ImporterImportData(object, attributes, "public.data", grid.c_str()));
    // Starting from zero makes an attribute that was never set fail the comparisons below.
    std::int32_t width = 0, height = 0;
    AttributeDictionaryGetInt32(attributes, kMDItemPixelWidth, &width);
    AttributeDictionaryGetInt32(attributes, kMDItemPixelHeight, &height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    AttributeDictionaryRelease(attributes);

    EXPECT_EQ(tableOf(object).Release(object), 0u) << "one release destroys it";
    EXPECT_EQ(liveInstances(), 0u);
}

TEST_F(BundleTest, OtherTypesGetNothing) {
    UUIDRef otherType = UUIDCreateFromString("8B08C4BF-415B-11D8-B3F9-0003936726FD");
    EXPECT_EQ(create(otherType), nullptr);
    // The interface's identifier is not a type: the factory takes the type, and QueryInterface
    // takes the interface.
    EXPECT_EQ(create(kMDImporterInterfaceID), nullptr);
    EXPECT_EQ(create(nullptr), nullptr);
    EXPECT_EQ(liveInstances(), 0u);
    UUIDRelease(otherType);
}

TEST_F(BundleTest, QueryInterface) {
    void *object = create(kMDImporterTypeID);
    ASSERT_NE(object, nullptr);
    ULONG expectedCount = 1;
    // Each accepted query adds a reference that the caller owes back, so the count goes from 1 to
    // 2, then 3.
    for (UUIDRef accepted : {kMDImporterInterfaceID, IUnknownUUID}) {
        void *interface = nullptr;
        EXPECT_EQ(tableOf(object).QueryInterface(object, UUIDGetUUIDBytes(accepted), &interface), S_OK);
        EXPECT_EQ(interface, object) << "same object, same table";
        EXPECT_EQ(referenceCount(object), ++expectedCount);
    }
    UUIDRef refused = UUIDCreateFromString("6EBC27C4-899C-11D8-84AE-0003936726FD");
    // Set to a non-null value first, so that the null check below shows the refused query cleared
    // it.
    void *interface = object;
    EXPECT_EQ(tableOf(object).QueryInterface(object, UUIDGetUUIDBytes(refused), &interface), E_NOINTERFACE);
    // The value is the one Core Foundation's plug-in headers use, not the 0x80004002 of Windows.
    EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80000004u);
    EXPECT_EQ(interface, nullptr);
    EXPECT_EQ(referenceCount(object), expectedCount) << "a refused query takes no reference";
    UUIDRelease(refused);

    // Three references are held, one from creation and two from the queries; the instance stays
    // registered until the last is released.
    EXPECT_EQ(tableOf(object).Release(object), 2u);
    EXPECT_EQ(tableOf(object).Release(object), 1u);
    EXPECT_EQ(liveInstances(), 1u);
    EXPECT_EQ(tableOf(object).Release(object), 0u);
    EXPECT_EQ(liveInstances(), 0u);
}

TEST_F(BundleTest, EachFactoryCallMakesAnObjectOfItsOwn) {
    void *first = create(kMDImporterTypeID);
    void *second = create(kMDImporterTypeID);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(liveInstances(), 2u);
    tableOf(first).Release(first);
    EXPECT_EQ(liveInstances(), 1u);
    tableOf(second).Release(second);
    EXPECT_EQ(liveInstances(), 0u);
}

TEST_F(BundleTest, TheLibraryEntryIsExportedToo) {
    // dlsym looks a name up as spelled, so this also needs readRaster to be exported unmangled.
    EXPECT_NE(dlsym(bundle->library, "readRaster"), nullptr);
    EXPECT_EQ(dlsym(bundle->library, "GetMetadataForFile"), nullptr) << "reached through the table only";
}

}  // namespace
