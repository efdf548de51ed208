// The KDE plug-ins' tests: KDE's own loaders look for <plug-in path>/kf5/..., here the
// build tree's.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char **argv) {
    setenv("QT_PLUGIN_PATH", GRIDS_PLUGIN_DIR, 1);
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
