# The download for Windows users: zt461k-ota-<version>-win64.zip, one folder
# of that name holding the two programs, the README, the LICENSE, the
# Windows notes the README links to (docs/windows.md, where it links) and the
# Wireshark dissector (wireshark/zt461k-ota.lua). A target
# of its own rather than CPack, so that the Linux packages' install rules stay
# theirs; the .exe files are linked -static and need nothing beside them.
set(ZT_WINDOWS_ZIP_NAME zt461k-ota-${PROJECT_VERSION}-win64)
set(ZT_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/${ZT_WINDOWS_ZIP_NAME}.zip)
set(_zt_zip_stage ${PROJECT_BINARY_DIR}/zip-stage)

add_custom_command(
  OUTPUT ${ZT_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_zt_zip_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_zt_zip_stage}/${ZT_WINDOWS_ZIP_NAME}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zt461k-ota> $<TARGET_FILE:zt461k-ota-sim>
          ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${_zt_zip_stage}/${ZT_WINDOWS_ZIP_NAME}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_zt_zip_stage}/${ZT_WINDOWS_ZIP_NAME}/docs
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/windows.md ${_zt_zip_stage}/${ZT_WINDOWS_ZIP_NAME}/docs
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_zt_zip_stage}/${ZT_WINDOWS_ZIP_NAME}/wireshark
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/wireshark/zt461k-ota.lua
          ${_zt_zip_stage}/${ZT_WINDOWS_ZIP_NAME}/wireshark
  COMMAND ${CMAKE_COMMAND} -E chdir ${_zt_zip_stage} ${CMAKE_COMMAND} -E tar cf ${ZT_WINDOWS_ZIP} --format=zip
          ${ZT_WINDOWS_ZIP_NAME}
  DEPENDS zt461k-ota zt461k-ota-sim ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_SOURCE_DIR}/packaging/wireshark/zt461k-ota.lua
  COMMENT "Packing ${ZT_WINDOWS_ZIP_NAME}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${ZT_WINDOWS_ZIP})
