// The file manager with two 4096-entry panes. Sorting and filtering a listing the way a pane
// would if it redid both every frame, beside a plain copy of the names; and one whole frame of
// the two panes (ImGui on the CPU, no window: the draw lists are built, nothing is presented).
//   ./build/bench/file_manager_bench
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/viewer_files/file_widgets.h"
#include "core/text/lower_case.h"

namespace {

namespace files = vantoria_app::viewer_files;
namespace wire = vantoria_core::wire;

constexpr size_t kEntries = 4096;

wire::DirListing listing(const char* path) {
  wire::DirListing out;
  out.path = path;
  out.parent = "/";
  static const char* const words[] = {"Relatório", "foto", "Ação", "ΣΗΜΕΙΩΣΕΙΣ", "отчёт", "資料", "notes", "Backup"};
  for (size_t i = 0; i < kEntries; ++i) {
    const bool is_dir = i % 9 == 0;
    std::string name = std::string(words[i % 8]) + " " + std::to_string((i * 7919) % 10007) + (is_dir ? "" : ".txt");
    out.entries.push_back(wire::FileEntry{name, is_dir, is_dir ? 0 : i * 1031, 1700000000000 + i * 60000});
  }
  return out;
}

// Sorting with the comparison of every pair lower-casing both names, then filtering with a
// lower-cased copy of every name: the work of a pane that keeps nothing between frames.
void BM_SortAndFilterEveryFrame(benchmark::State& state) {
  const wire::DirListing source = listing("/dados");
  for (auto _ : state) {
    std::vector<wire::FileEntry> entries = source.entries;
    std::stable_sort(entries.begin(), entries.end(), [](const wire::FileEntry& a, const wire::FileEntry& b) {
      return files::compare_file_entries(files::kSortName, true, a, b);
    });
    const std::string key = vantoria_core::text::lower_case("rel");
    size_t shown = 0;
    for (const wire::FileEntry& entry : entries) shown += vantoria_core::text::lower_case(entry.name).find(key) != std::string::npos;
    benchmark::DoNotOptimize(shown);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SortAndFilterEveryFrame)->Unit(benchmark::kMillisecond);

// A pane's own work per frame: the filtered view, rebuilt only when the listing or filter change.
void BM_PaneFilterCached(benchmark::State& state) {
  files::FilePane pane;
  files::set_pane_listing(pane, listing("/dados"));
  pane.filter = "rel";
  for (auto _ : state) benchmark::DoNotOptimize(files::matches_filter(pane).size());
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PaneFilterCached)->Unit(benchmark::kMicrosecond);

// Sorting and keying a new listing once, as a pane does when the listing arrives.
void BM_PaneTakesListing(benchmark::State& state) {
  const wire::DirListing source = listing("/dados");
  for (auto _ : state) {
    files::FilePane pane;
    files::set_pane_listing(pane, source);
    benchmark::DoNotOptimize(pane.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PaneTakesListing)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfNames(benchmark::State& state) {
  const wire::DirListing source = listing("/dados");
  for (auto _ : state) {
    std::vector<std::string> names;
    names.reserve(source.entries.size());
    for (const wire::FileEntry& entry : source.entries) names.push_back(entry.name);
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlainCopyOfNames)->Unit(benchmark::kMicrosecond);

// One whole frame of the file manager, 1280 x 800, both panes listing 4096 entries.
void BM_FileManagerFrame(benchmark::State& state) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 800);
  io.IniFilename = nullptr;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  files::FileManagerState manager;
  files::set_pane_listing(manager.local_pane, listing("/home/ana"));
  files::set_pane_listing(manager.remote_pane, listing("/home/cliente"));
  manager.remote_pane.filter = "rel";
  const vantoria_app::render::UiEvents events;
  for (auto _ : state) {
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##arquivos", nullptr, ImGuiWindowFlags_NoDecoration);
    benchmark::DoNotOptimize(files::file_manager(manager, true, events).size());
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_FileManagerFrame)->Unit(benchmark::kMillisecond);

}  // namespace
