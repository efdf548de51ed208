# `make package`: Debian packages of the install tree under /usr: grids, and one a
# desktop for its plug-ins (grids-kde, grids-gnome), their run-time dependencies found by
# dpkg-shlibdeps; stripped, as Debian ships binaries. The Makefile then holds them to
# lintian.
set(GRIDS_MAINTAINER "grids maintainers <maintainers@users.noreply.c-seed-cf01827c.example>"
    CACHE STRING "The packages' maintainer")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL grids)
if(GRIDS_KDE)
  list(APPEND CPACK_COMPONENTS_ALL kde)
endif()
if(GRIDS_GNOME)
  list(APPEND CPACK_COMPONENTS_ALL gnome)
endif()
if(GRIDS_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_PACKAGE_NAME grids)
set(CPACK_PACKAGE_VENDOR "grids")
set(CPACK_PACKAGE_CONTACT "${GRIDS_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/${GRIDS_PRIVATE_DIR})

set(CPACK_DEBIAN_GRIDS_PACKAGE_NAME grids)
# libtiff and PROJ are loaded when first needed, not linked, so the shared-library
# dependencies do not name them: their packages (libtiff.so.6 is libtiff6's, libproj.so.25
# libproj25's) are named here.
string(REGEX REPLACE "^lib(.*)\\.so\\.([0-9]+)$" "lib\\1\\2" grids_tiff_package "${GRIDS_TIFF_SONAME}")
string(REGEX REPLACE "^lib(.*)\\.so\\.([0-9]+)$" "lib\\1\\2" grids_proj_package "${GRIDS_PROJ_SONAME}")
set(CPACK_DEBIAN_GRIDS_PACKAGE_DEPENDS "shared-mime-info, ${grids_tiff_package}, ${grids_proj_package}")
# CPack indents each line of a description by one space; a line of "." is an empty one.
set(CPACK_COMPONENT_GRIDS_DESCRIPTION "GIS raster grids on the desktop: sizes, previews and thumbnails
Makes the raster grid files of geographic information systems visible to
desktop search and previews: ESRI ASCII and binary float grids, band rasters
(BIL, BIP, BSQ) with their .hdr, SRTM height tiles, Surfer grids (text, binary
6 and 7), USGS DEM, PGM and ESRI E00 grids.
.
gridinfo prints a grid's size as a desktop indexer sees it, through the
importer plug-in bundle; grid2png draws a grid as a grayscale PNG preview or
thumbnail. The package teaches file managers the grid MIME types and gives
them a thumbnailer (Thunar, Caja, Nemo and GNOME Files use it).")

set(CPACK_DEBIAN_KDE_PACKAGE_NAME grids-kde)
set(CPACK_DEBIAN_KDE_PACKAGE_DEPENDS "grids (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_KDE_PACKAGE_SECTION kde)
set(CPACK_COMPONENT_KDE_DESCRIPTION "GIS raster grids for KDE: thumbnails in Dolphin and sizes in Baloo
KDE's file manager draws previews through KIO thumbnail plug-ins, and its
indexer learns about files through KFileMetaData extractors. This package adds
both for the GIS raster grids that grids reads: Dolphin shows them as small
grayscale relief images, and Baloo records their width and height.")

set(CPACK_DEBIAN_GNOME_PACKAGE_NAME grids-gnome)
set(CPACK_DEBIAN_GNOME_PACKAGE_DEPENDS "grids (= ${PROJECT_VERSION}), tracker-extract")
set(CPACK_DEBIAN_GNOME_PACKAGE_SECTION gnome)
set(CPACK_COMPONENT_GNOME_DESCRIPTION "GIS raster grids for GNOME's indexer, Tracker
GNOME's file search stores what Tracker's extract modules report of each file.
This module reports the width and height of the GIS raster grids that grids
reads, as the importer does. GNOME Files draws their thumbnails through the
thumbnailer of the package grids.")

# The module is built for the interpreter it was configured with: that minor version only.
set(python_next "${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}")
math(EXPR python_next_minor "${Python_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-grids)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "grids (= ${PROJECT_VERSION}), python3 (>= ${python_next}), python3 (<< ${Python_VERSION_MAJOR}.${python_next_minor}), python3-numpy")
# The archive indexer needs Dask; the module alone does not. grids.info gives its transform
# as an affine.Affine where that package is installed.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed, python3-dask, python3-tqdm")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-affine")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "GIS raster grids from Python: sizes, previews, thumbnails, archive indexing
The Python module grids reads the raster grids that grids reads (ESRI ASCII
and float grids, band rasters, ENVI, SRTM, Surfer, USGS DEM, PGM, E00): their
size as the importer reports it, their preview or thumbnail as a numpy array
or as PNG bytes, optionally parsed in a confined process for files that come
from anyone.
.
python3 -m grids.index indexes whole archives on a Dask cluster, local or
remote: one JSON line a file with its format, size and thumbnail, resumed
where it stopped when run again.")

include(CPack)
