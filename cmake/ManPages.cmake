# The man pages smbus(1) and smbus-sim(1), written from smbus-sim's own help
# (the tool's usage table and the program's options), so that a verb or an
# option added there is in the pages at the next build. The pages are left
# uncompressed in PCH_SMBUS_MAN_DIR for the tests and installed gzipped.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PCH_SMBUS_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(man_outputs)
foreach(page smbus.1 smbus-sim.1)
  list(APPEND man_outputs ${PCH_SMBUS_MAN_DIR}/${page} ${PCH_SMBUS_MAN_DIR}/${page}.gz)
  set_property(GLOBAL APPEND PROPERTY PCH_SMBUS_MAN_PAGES ${PCH_SMBUS_MAN_DIR}/${page}.gz)
endforeach()
add_custom_command(
  OUTPUT ${man_outputs}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make-man-pages.py --tool $<TARGET_FILE:smbus-sim>
          --out ${PCH_SMBUS_MAN_DIR} --gzip
  DEPENDS smbus-sim ${CMAKE_SOURCE_DIR}/scripts/make-man-pages.py
  COMMENT "Writing the man pages from smbus-sim's help")
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
