# Writes a C++ source holding a text file as one string, returned by a function of no arguments that
# HEADER declares:  cmake -DIN=file -DOUT=source -DHEADER=folder/Page.h -DFUNCTION=Page -P EmbedPage.cmake
file(READ "${IN}" text)
set(delimiter "ztpage")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; edit that file.\n#include \"${HEADER}\"\n\n"
  "namespace {\nconstexpr char kPage[] = R\"${delimiter}(${text})${delimiter}\";\n}\n\n"
  "std::string_view ${FUNCTION}() { return {kPage, sizeof kPage - 1}; }\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
