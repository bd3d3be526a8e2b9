// The FCPXML quick look and DTD validation over a file, for bench/run-peek-bench.
//   bench_peek summary FILE [RUNS]  the summary RUNS times over the file held in
//                                   memory: best and median time, throughput
//   bench_peek validate FILE DTD    one validation of the file against the DTD
//                                   (reading included), as xmllint --dtdvalid does
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/FcpxmlPeek.h"
#include "interchange/XmlValidation.h"
#include "platform/linux/LinuxServices.h"

namespace {

// The file's bytes, mapped: the program holds the text in memory as the
// panel does, without the cost of a copy that the panel doesn't make.
std::string_view mapped(const char* file) {
    const int fd = ::open(file, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::cerr << "can't read " << file << "\n";
        std::exit(2);
    }
    if (st.st_size == 0) return {};
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        std::cerr << "can't map " << file << "\n";
        std::exit(2);
    }
    return {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "summary" && (argc == 3 || argc == 4)) {
        const std::string_view xml = mapped(argv[2]);
        const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
        std::vector<double> ms;
        fw::Json s;
        for (int i = 0; i < runs; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            s = fw::interchange::FCPXMLPeek::summary(xml);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("summary of %.1f MB: best %.1f ms, median %.1f ms (%.0f MB/s); kind %s, %zu projects, %zu events, "
                    "%llu clips, version %s\n",
                    xml.size() / 1e6, ms.front(), ms[ms.size() / 2], xml.size() / 1e3 / ms.front(),
                    s["kind"].get<std::string>().c_str(), s["projects"].size(), s["events"].size(),
                    static_cast<unsigned long long>(s["clipCount"].get<std::uint64_t>()),
                    s.contains("version") ? s["version"].get<std::string>().c_str() : "none");
        return 0;
    }
    if (mode == "validate" && argc == 4) {
        // The DTD is read as the panel reads it, through the bounded reader.
        const fw::platform::LinuxFiles files;
        auto problem = fw::interchange::validateAgainstDtd(mapped(argv[2]), files, argv[3]);
        if (problem) std::cout << *problem << "\n";
        return problem ? 1 : 0;
    }
    std::cerr << "usage: bench_peek summary FILE [RUNS] | bench_peek validate FILE DTD\n";
    return 2;
}
