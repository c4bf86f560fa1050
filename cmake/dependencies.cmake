# Every third-party library the suite links, as imported targets under dep::.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf cairo-png)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)

add_library(dep::jsoncpp ALIAS PkgConfig::JSONCPP)
add_library(dep::webkit ALIAS PkgConfig::WEBKIT)
add_library(dep::webkit_extension ALIAS PkgConfig::WEBKIT_EXT)
add_library(dep::gtk ALIAS PkgConfig::GTK3)
add_library(dep::glib ALIAS PkgConfig::GLIB)
add_library(dep::gio ALIAS PkgConfig::GIO)  # media types from the shared MIME database
add_library(dep::x11 ALIAS PkgConfig::X11)
add_library(dep::xtst ALIAS PkgConfig::XTST)  # tests press keys through XTest
add_library(dep::xfixes ALIAS PkgConfig::XFIXES)  # tests read the pointer's cursor
add_library(dep::xext ALIAS PkgConfig::XEXT)  # tests read window shapes
add_library(dep::xi ALIAS PkgConfig::XI)  # raw key events for the keyboard hook
add_library(dep::xrandr ALIAS PkgConfig::XRANDR)  # each step of a display change; tests lay out the monitors of a private display
add_library(dep::minizip ALIAS PkgConfig::MINIZIP)
add_library(dep::alsa ALIAS PkgConfig::ALSA)
add_library(dep::libunwind ALIAS PkgConfig::LIBUNWIND)
add_library(dep::cares ALIAS PkgConfig::CARES)  # host-name lookups within a call's deadline
add_library(dep::cairo ALIAS PkgConfig::CAIRO)
# Debian 12's libcups2-dev ships no pkg-config file: CMake's own module gives Cups::Cups.
find_package(Cups REQUIRED)

# Header-only libraries.
add_library(dep_asio INTERFACE)
target_compile_definitions(dep_asio INTERFACE ASIO_STANDALONE)
target_link_libraries(dep_asio INTERFACE Threads::Threads)
add_library(dep::asio ALIAS dep_asio)

add_library(dep_rapidjson INTERFACE)
add_library(dep::rapidjson ALIAS dep_rapidjson)

add_library(dep_cpptoml INTERFACE)
add_library(dep::cpptoml ALIAS dep_cpptoml)

find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(dep_httplib INTERFACE)
target_compile_definitions(dep_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(dep_httplib INTERFACE ${HTTPLIB_LIBRARY} OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
add_library(dep::httplib ALIAS dep_httplib)

add_library(dep::protobuf ALIAS protobuf::libprotobuf)
add_library(dep::fmt ALIAS fmt::fmt)
