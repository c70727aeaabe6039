# The program itself: src/main.cpp on top of the app layer; the executable lands in
# the build folder's root so that folder can serve as a program folder.
add_executable(thornquill ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(thornquill PRIVATE tq_policy tq_app tq_startup tq_manager tq_net)
set_target_properties(thornquill PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
