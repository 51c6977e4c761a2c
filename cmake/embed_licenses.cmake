# Writes a C++ source holding the bytes of INPUT as licenseText().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from resources/licenses.txt; do not edit.
#include \"app/defaults.h\"

namespace kelvra {
namespace {
constexpr char bytes[] = {
${bytes}0};
}  // namespace
std::string_view licenseText() { return std::string_view(bytes, ${size}); }
}  // namespace kelvra
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
