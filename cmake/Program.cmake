# The program itself: src/main.cpp on top of the app layer; the executable lands in
# the build folder's root so that folder can serve as a program folder.
add_executable(thornquill ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(thornquill PRIVATE tq_policy tq_app tq_startup tq_manager tq_net)
set_target_properties(thornquill PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# make install: the program, its desktop entry and its icon in the sizes desktops use.
include(GNUInstallDirs)
install(TARGETS thornquill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/thornquill.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/data/art/icon_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME thornquill.png)
endforeach()

# The desktop entry keeps to the freedesktop rules.
find_program(TQ_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(TQ_DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry_valid
           COMMAND ${TQ_DESKTOP_FILE_VALIDATE} ${CMAKE_SOURCE_DIR}/packaging/thornquill.desktop)
endif()

# Every window in each state worth looking at: the screenshots and the text-fits test.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_library(tq_gallery STATIC ${CMAKE_SOURCE_DIR}/tools/window_gallery.cpp)
target_include_directories(tq_gallery PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(tq_gallery PUBLIC tq_policy tq_app tq_startup tq_manager tq_net Qt6::Test)
add_executable(tq_screenshots ${CMAKE_SOURCE_DIR}/tools/screenshots_main.cpp)
target_link_libraries(tq_screenshots PRIVATE tq_policy tq_gallery)
