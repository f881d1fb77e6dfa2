// Small PDF files written from scratch for tests and benchmarks: pages of a
// given media box, an optional crop box and a /Rotate value. Each page's
// content is a black band over the media box's left 30% (outside a crop box
// that starts further right) and a grey square in the middle of the crop
// box; the rest stays unpainted (white paper).
//
//   k7_testing::write_bytes(dir / "a.pdf", k7_pdf_fixture::pdf_document(3));
//   auto pages = std::vector<k7_pdf_fixture::PdfPage>{{.rotate = 90}};
//   auto bytes = k7_pdf_fixture::pdf_document(pages);
//
// And a scripted fake of the page helper (k7-fake-pdf-helper): its first
// argument, standing for the PDF, is a script read line by line:
//   "say TEXT"     prints TEXT on a line (flushed)
//   "bytes HEX"    prints the bytes written in hexadecimal and a "\n"
//   "long N"       prints a line of N "x"
//   "page W H"     writes a W x H PNG as page-NNNN.png in the output folder
//                  (counting from 1) and prints its full path
//   "sleep MS"     waits
//   "exit N"       ends with status N (the end of the script: 0)
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace k7_pdf_fixture {

struct PdfPage {
  float width = 200.0f;   // media box, points
  float height = 100.0f;
  // Crop box left, bottom, right, top; none: the media box.
  std::optional<std::vector<float>> crop;
  int rotate = 0;  // written as is (450 stays 450)
};

// A document of these pages (none: a valid document of 0 pages).
std::string pdf_document(const std::vector<PdfPage>& pages);
// `count` default pages.
std::string pdf_document(int count);

}  // namespace k7_pdf_fixture
