// Checking arbitrary documents against arbitrary DTDs: the bytes before the
// first NUL are the DTD, the rest the document. Whatever they are, the check
// answers (valid, or one sentence on one line, or a thrown sentence), and
// nothing outside the two texts is ever opened: every file, web address or
// other resource libxml2 would read goes through the input handler below,
// which aborts.
#include <libxml/xmlIO.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Fail.h"
#include "bridge/Utf8.h"
#include "interchange/XmlValidation.h"
#include "platform/SystemError.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// libxml2 asks its input handlers, the last registered first, which one reads
// a resource: this one claims every name and stops the run.
int claimsEverything(const char* name) {
    std::fprintf(stderr, "libxml2 was asked to read %s\n", name ? name : "(null)");
    std::abort();
}
void* neverOpens(const char*) { return nullptr; }
int neverReads(void*, char*, int) { return -1; }
int neverCloses(void*) { return 0; }

void oneSentence(const std::string& s) {
    check(!s.empty());
    check(s.find('\n') == std::string::npos);
    check(fw::isUtf8(s));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    xmlRegisterInputCallbacks(claimsEverything, neverOpens, neverReads, neverCloses);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\0');
    if (cut == std::string_view::npos) return 0;
    const std::string_view dtd = input.substr(0, cut), xml = input.substr(cut + 1);
    try {
        auto problem = fw::interchange::validateAgainstDtd(xml, dtd, "rules.dtd");
        if (problem) oneSentence(*problem);
    } catch (const fw::platform::SystemError& e) {
        oneSentence(e.what());
    } catch (const fw::Fail& e) {
        oneSentence(e.what());
    }
    return 0;
}
