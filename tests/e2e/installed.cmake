# The installed program in the real window: the tree `cmake --install` makes,
# and the Debian package's tree, which the package test unpacks (fixture
# orvek_deb, tests/dist).
list(APPEND orvek_e2e_environment
     "ORVEK_BUILD_DIR=${CMAKE_BINARY_DIR}"
     "ORVEK_CMAKE=${CMAKE_COMMAND}"
     "ORVEK_DEB_UNPACKED=${ORVEK_DEB_FOLDER}/unpacked")
orvek_e2e_test(installed.cmake_install test_installed_program.InstalledProgramTest.test_the_tree_that_cmake_installs
               TIMEOUT 90)
orvek_e2e_test(installed.debian_package test_installed_program.InstalledProgramTest.test_the_debian_package_unpacked
               TIMEOUT 90)
set_tests_properties(e2e.installed.debian_package PROPERTIES FIXTURES_REQUIRED orvek_deb)
