# Writes the desktop entry of a system-wide install, line for line the one the
# program writes for the current user at each start, with Exec naming the
# installed program.
set(exe "${CMAKE_INSTALL_PREFIX}/${VELARO_BINDIR}/velaro")
# Quoted as for an Exec key: the field-code and quoting rules, then the
# escapes of desktop-file strings.
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${exe}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELARO_APPLICATIONS_DIR}/${VELARO_IDENTIFIER}.desktop")
message(STATUS "Installing: ${file}")
file(WRITE "${file}"
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Name=Velaro\n"
  "Icon=${VELARO_IDENTIFIER}\n"
  "Exec=\"${quoted}\" %u\n"
  "Terminal=false\n"
  "MimeType=x-scheme-handler/tarvik;\n")
