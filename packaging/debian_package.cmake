# `make package`: a Debian package of everything `cmake --install` puts in place,
# under /usr. Its library dependencies are read from the programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vq maintainers <maintainers@users.noreply.c-seed-2e6e99bb.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The buttons and labels are Chinese; without a CJK font they show empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-arphic-uming)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "webcam recorder and player for .vqx recordings
vqrecord shows a camera's picture and records it, H.264, into .vqx files
named after their start time. vqplay plays them in real time in a skinned
window, each picture with its date and time. vqx makes, inspects, checks
and plays recordings on the command line and draws the thumbnails that file
managers show.
.
The .vqx file type (video/x-vqx) is registered, so a double click on a
recording opens it in vqplay.")
include(CPack)
