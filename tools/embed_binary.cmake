# Writes a C++ source that defines a byte array <NAME> (and <NAME>_size) in namespace <NS>
# holding the bytes of <IN>.   cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -DNS=ns -P embed_binary.cmake
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}. Do not edit.\n#include <cstddef>\nnamespace ${NS} {\nextern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}_size;\nconst unsigned char ${NAME}[] = {${bytes}};\nconst std::size_t ${NAME}_size = ${size};\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
