// The KDE plug-ins' tests: KDE's own loaders look for <plug-in path>/kf5/..., here the
// build tree's; files are typed with the shared MIME database that has ours.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char **argv) {
    setenv("QT_PLUGIN_PATH", GRIDS_PLUGIN_DIR, 1);
    setenv("XDG_DATA_DIRS", GRIDS_MIME_DATA_DIR ":/usr/share", 1);
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
