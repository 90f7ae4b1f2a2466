// The address labels of a full site (128 points in use, zone numbers on) to PDF at 600 dpi
// (the KORVANEX_PRINT_TO_PDF route), on the heads and on the bases sheets. One figure a
// run: from the first label to the document's end, the file written.
//
// Run by hand: build/bench/bench_print_labels [runs]   (default 20; median, min and max)
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FullSite.h"
#include "WindowBench.h"
#include "printing/ZvoPageAC.h"
#include "printing/ZvoPrintLabel.h"
#include "support/PdfText.h"

namespace {

bool Bench(const char* what, TPageAC& layout, bool heads, int runs, const QString& file) {
  TPrintLabel engine;
  engine.SetLayout(layout);
  engine.SetRange(1, 128, true);
  std::vector<double> times;
  for (int n = 0; n < runs; ++n) {
    const auto start = windowbench::Clock::now();
    if (heads) {
      engine.PrintHeads();
    } else {
      engine.PrintBases();
    }
    engine.EndDocument();
    times.push_back(windowbench::Ms(windowbench::Clock::now() - start));
  }
  const std::vector<pdf::Page> pages = pdf::Pages(file);
  std::size_t labels = 0;
  for (const pdf::Page& page : pages) labels += page.words.size() / 3;
  const windowbench::Stats s = windowbench::Summarize(times);
  std::printf("%s: %zu labels on %zu pages (%.0f kB), %d runs:\n", what, labels, pages.size(),
              static_cast<double>(QFileInfo(file).size()) / 1024.0, runs);
  std::printf("  printed   %8.1f ms (%.1f .. %.1f)   first run %.1f ms\n", s.median, s.min, s.max, times.front());
  return labels == 128;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TZvoApplication app(argc, argv);
  TempHome home;
  GetContexte().SetCurrentPanelType(7);
  NewDatabase("full", home.Path());
  fullsite::Fill(*CurrentDatabase()->Root());
  const QString file = QString::fromStdString(home.Sub("labels.pdf"));
  ::setenv("KORVANEX_PRINT_TO_PDF", file.toLocal8Bit().constData(), 1);
  TPagACTet heads(home.Sub("settings.ini"));
  TPagACSoc bases(home.Sub("settings.ini"));
  const bool whole = Bench("Heads, 128 labels", heads, true, runs, file) &&
                     Bench("Bases, 128 labels", bases, false, runs, file);
  CloseDatabase();
  return whole ? 0 : 1;
}
