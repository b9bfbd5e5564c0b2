# nlohmann-json, header-only, from Debian's nlohmann-json3-dev, as the target
# zt_nlohmann_json. A cross build cannot put the host's /usr/include on its
# include path (it would shadow the target's C library), so it gets a folder
# of its own that holds only the library's headers.
add_library(zt_nlohmann_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(ZT_NLOHMANN_JSON_ROOT nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ZT_NLOHMANN_JSON_ROOT)
    message(FATAL_ERROR "nlohmann/json.hpp not found in /usr/include: scripts/deps.sh installs nlohmann-json3-dev")
  endif()
  set(_zt_json_include ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${_zt_json_include})
  file(CREATE_LINK ${ZT_NLOHMANN_JSON_ROOT}/nlohmann ${_zt_json_include}/nlohmann SYMBOLIC)
  target_include_directories(zt_nlohmann_json SYSTEM INTERFACE ${_zt_json_include})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(zt_nlohmann_json INTERFACE nlohmann_json::nlohmann_json)
endif()
