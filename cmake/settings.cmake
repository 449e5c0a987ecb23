# The build's settings, every one defined here once, before any folder joins the build: a folder
# reads them and never needs another folder to have been read first. The application's own
# settings reach C++ through one generated header (build_settings.hpp, the INTERFACE library
# velto_build_settings) and the page through its build (src/app/CMakeLists.txt).

# The sign-in.
set(VELTO_MSAL_CLIENT_ID "6f1c9e52-4b7d-4e0a-9a35-2d8b7c1e4f90" CACHE STRING
  "The identity platform's application (client) identifier")
set(VELTO_AUTHORITY "https://velto.ciamlogin.com/velto.onmicrosoft.com" CACHE STRING
  "The identity platform's sign-in authority: https, the tenant's sign-in host, the tenant's domain as path")
if(NOT VELTO_AUTHORITY MATCHES "^https://[A-Za-z0-9.-]+/[^?#]+$")
  message(FATAL_ERROR "VELTO_AUTHORITY must be https://<host>/<tenant path>, not '${VELTO_AUTHORITY}'")
endif()
string(REGEX REPLACE "^https://([^/]+)/.*$" "\\1" velto_authority_host "${VELTO_AUTHORITY}")
# In the cache, where scripts/run.sh reads it.
set(VELTO_AUTHORITY_HOST "${velto_authority_host}" CACHE INTERNAL "The sign-in authority's host name")

# The page's services.
set(VELTO_SEARCH_SIGNUP_URL "https://serper.dev" CACHE STRING
  "The search provider's sign-up page, named by the page's web-search diagnostic")
set(VELTO_FEEDBACK_URL "" CACHE STRING
  "The address of the hosted deployment that receives reply ratings (empty: rating fails)")

# The backend.
set(VELTO_API_URL_DEFAULT "https://api.velto.app" CACHE STRING
  "The backend address the application uses when VELTO_API_URL is not set")

# Updates: where the release manifest lives, whose signature a package must carry and the
# program that checks it.
set(VELTO_UPDATE_MANIFEST_HOST "veltoreleases.blob.core.windows.net" CACHE STRING
  "Blob-storage host of the built-in release manifest address")
set(VELTO_UPDATE_PUBLISHER_CERT "" CACHE FILEPATH
  "PEM certificate of the publisher whose Authenticode signature an update package must carry \
(empty: a test publisher generated in the build folder)")
find_program(VELTO_OSSLSIGNCODE osslsigncode PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VELTO_OSSLSIGNCODE)
  set(VELTO_OSSLSIGNCODE /usr/bin/osslsigncode)
endif()
set(VELTO_UPDATE_PINNED_CERT_FILE "${VELTO_UPDATE_PUBLISHER_CERT}")
set(VELTO_UPDATE_TEST_PUBLISHER_KEY "")
if(NOT VELTO_UPDATE_PINNED_CERT_FILE)
  # Only for builds that pin no real publisher: the tests sign their packages with this key.
  set(test_publisher ${CMAKE_BINARY_DIR}/update-test-publisher)
  if(NOT EXISTS ${test_publisher}/cert.pem)
    file(MAKE_DIRECTORY ${test_publisher})
    execute_process(COMMAND openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem
        -out cert.pem -days 3650 -subj "/CN=Velto Test Publisher"
        -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature"
      WORKING_DIRECTORY ${test_publisher} RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "openssl could not make the test publisher certificate")
    endif()
  endif()
  set(VELTO_UPDATE_PINNED_CERT_FILE ${test_publisher}/cert.pem)
  set(VELTO_UPDATE_TEST_PUBLISHER_KEY ${test_publisher}/key.pem)
  message(STATUS "Update packages: pinned a generated test publisher (${VELTO_UPDATE_PINNED_CERT_FILE})")
endif()

# The machine-wide registry: a setting of the platform layer, which knows nothing of the
# application, so it reaches velto_platform as its own compile definition.
set(VELTO_REGISTRY_HKLM_DEFAULT "/var/lib/velto/registry" CACHE STRING
  "Root-owned folder that holds the machine-wide registry keys")

# Where the embedded page comes from: built by Vite into the build tree when node and the
# interface's npm packages are there, else a prebuilt folder, else the framework's test page.
set(VELTO_UI_DIST "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH "A prebuilt web interface, used when the page cannot be built")
find_program(VELTO_NODE node)
if(VELTO_NODE AND EXISTS "${PROJECT_SOURCE_DIR}/ui/node_modules/vite/bin/vite.js")
  set(VELTO_PAGE_FOLDER "${CMAKE_BINARY_DIR}/ui/dist")
elseif(EXISTS "${VELTO_UI_DIST}/index.html")
  set(VELTO_PAGE_FOLDER "${VELTO_UI_DIST}")
else()
  message(WARNING "The web interface cannot be built (no node or no ui/node_modules): the window shows the test page")
  set(VELTO_PAGE_FOLDER "${PROJECT_SOURCE_DIR}/tests/framework/test_page")
endif()

# The application's settings as one header.
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in
  ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
add_library(velto_build_settings INTERFACE)
target_include_directories(velto_build_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)
