# Removes every file the last `cmake --install` of this build wrote, as
# listed in its install_manifest.txt (DESTDIR is honoured as at install).
# Folders are left: they may hold other programs' files.
if(NOT EXISTS install_manifest.txt)
  message(FATAL_ERROR "Nothing to uninstall: no install_manifest.txt in this build")
endif()
file(STRINGS install_manifest.txt files)
foreach(file IN LISTS files)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
