# Install-time part of packaging/CMakeLists.txt: writes the desktop entry with the installed
# executable's full path in Exec. Desktop-entry quoting: the path in double quotes with
# \ " ` $ escaped by a backslash, every backslash then doubled by the string escape; a % doubled.
set(exec_path "${CMAKE_INSTALL_PREFIX}/${SAYO_BINDIR}/sayo")
string(REPLACE "%" "%%" quoted "${exec_path}")
string(REPLACE "\\" "\\\\\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
file(READ "${SAYO_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@EXEC@" "\"${quoted}\"" entry "${entry}")
file(WRITE "${SAYO_DESKTOP_STAGING}/app.sayo.desktop.desktop" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${SAYO_DATADIR}/applications" TYPE FILE
     FILES "${SAYO_DESKTOP_STAGING}/app.sayo.desktop.desktop")
