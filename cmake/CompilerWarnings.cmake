option(ORVO_WERROR "Treat compiler warnings as errors" OFF)

# Warnings and Qt's string-safety switches for every target of ours.
function(orvo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ORVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH)
endfunction()

# orvo_add_library(<name> <sources...>): one folder's static library, with includes written
# from the repository root ("imaging/Bitmap32.h") and our warnings.
function(orvo_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  orvo_target_defaults(${name})
endfunction()

# orvo_add_forms(<library>): the library's windows are Designer forms (<Window>.ui beside the
# class, listed among its sources), compiled by uic into ui_<Window>.h. A window class inherits
# its form, so code that includes the window's header sees the compiled form too.
function(orvo_add_forms name)
  set_target_properties(${name} PROPERTIES AUTOUIC ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/include)
endfunction()
