// The cost of a page-cache hit and of a miss with 8, 64, 1,024 and 16,000
// page buffers. The lookup is hashed, so both should stay flat as the ring
// grows. The pages are those of a real index: a fileblock with one key is
// filled once, then each run opens it on a ProcessData with the buffer
// count under test and asks the cache for its pages directly.
//   hit:  the ring is filled with as many pages as there are buffers, then
//         eight of them are asked for in turn: the lookup in a full index
//         without the memory traffic of a large working set;
//   hit_all: cycles over all the resident pages (at 16,000 buffers the
//         nodes and buckets no longer fit the processor caches);
//   miss: cycles over one page more than there are buffers, so that with
//         the least-recently-used order every request evicts and reads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "fileblock/descriptors.h"
#include "pager/page_cache.h"
#include "tormeld.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPagesWanted = 17000;

const std::string& fileBlockName() {
  static const std::string name = [] {
    const std::string dir = fs::temp_directory_path() / "tormeld_page_cache_bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string fbName = dir + "/pages";
    ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    int32_t obtained = 0;
    KWINITISAM(pd, 0, 64, 0, &obtained);
    KeyDefinition key = {16, 0};
    if (KWCREATEFILEBLOCK(pd, fbName.c_str(), 21, 1, &key) != 0) std::abort();
    FileBlock* fb = nullptr;
    if (KWOPENFILEBLOCK(pd, &fb, fbName.c_str(), 0, 0, 0, 0) != 0) std::abort();
    uint8_t record[21] = {};
    char text[32];
    for (int i = 0; fb->rowsAllocated < kPagesWanted; ++i) {
      int32_t ref = 0;
      std::snprintf(text, sizeof text, "%016d", i);
      if (KWADDREC(pd, fb, &ref, record) != 0 || KWADDKEY(pd, fb, 1, ref, text) != 0) std::abort();
    }
    KWCLOSEFILEBLOCK(pd, &fb);
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
    return fbName;
  }();
  return name;
}

struct Opened {
  ProcessData* pd = nullptr;
  FileBlock* fb = nullptr;
  Opened(int buffers) {
    pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    int32_t obtained = 0;
    if (KWINITISAM(pd, 0, static_cast<uint16_t>(buffers), 0, &obtained) != 0) std::abort();
    if (KWOPENFILEBLOCK(pd, &fb, fileBlockName().c_str(), 1, 0, 0, 0) != 0) std::abort();
  }
  ~Opened() {
    KWCLOSEFILEBLOCK(pd, &fb);
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
  }
  void get(int32_t page) {
    if (tormeld::pager::getPage(pd, fb, 1, page) == nullptr) std::abort();
  }
};

void hits(benchmark::State& state, int32_t hot) {
  const int buffers = static_cast<int>(state.range(0));
  Opened opened(buffers);
  for (int32_t n = 1; n <= buffers; ++n) opened.get(n);
  const int32_t pages = hot < buffers ? hot : buffers;
  int32_t n = 1;
  for (auto _ : state) {
    opened.get(n);
    n = n == pages ? 1 : n + 1;
  }
  state.SetLabel(std::to_string(buffers) + " buffers");
}

void BM_PageHit(benchmark::State& state) { hits(state, 8); }
void BM_PageHitAll(benchmark::State& state) { hits(state, static_cast<int32_t>(state.range(0))); }

void BM_PageMiss(benchmark::State& state) {
  const int buffers = static_cast<int>(state.range(0));
  Opened opened(buffers);
  const int32_t pages = buffers + 1;
  int32_t n = 1;
  for (auto _ : state) {
    opened.get(n);
    n = n == pages ? 1 : n + 1;
  }
  state.SetLabel(std::to_string(buffers) + " buffers");
}

BENCHMARK(BM_PageHit)->Arg(8)->Arg(64)->Arg(1024)->Arg(16000);
BENCHMARK(BM_PageHitAll)->Arg(8)->Arg(64)->Arg(1024)->Arg(16000);
BENCHMARK(BM_PageMiss)->Arg(8)->Arg(64)->Arg(1024)->Arg(16000);

}  // namespace

BENCHMARK_MAIN();
