# Writes a C++ source that defines `const char* const <NAME>` in namespace <NS> holding the
# text of <IN>.   cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -DNS=namespace -P embed_text.cmake
file(READ "${IN}" content)
set(delim "NORVA_EMBED")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}. Do not edit.\nnamespace ${NS} {\nextern const char* const ${NAME};\nconst char* const ${NAME} = R\"${delim}(${content})${delim}\";\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
