# Turns a binary file into a comma-separated list of byte values.
file(READ ${ENTRADA} datos HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," datos "${datos}")
file(WRITE ${SALIDA} "${datos}\n")
