/*
 * Builds a PDF as one string: the object bodies are collected first, then written in order while
 * their byte offsets are noted for the cross-reference table. An object's number is its place in
 * the list plus one, so the order of the pushes must match the numbers computed for the
 * references.
 */
#include "testing/k7_pdf_fixture/pdf_fixture.hpp"

#include <fmt/format.h>

namespace k7_pdf_fixture {

std::string pdf_document(const std::vector<PdfPage>& pages) {
  // Objects: 1 catalog, 2 page tree, then per page a page and its content.
  std::vector<std::string> objects;
  std::string kids;
  // Page i is object 3 + 2i and its content 4 + 2i, so two pages give "3 0 R 5 0 R ".
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& p = pages[i];
    std::string page = fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] ", p.width, p.height);
    float cl = 0, cb = 0, cr = p.width, ct = p.height;
    // A crop without exactly four values is ignored and the media box stands in.
    if (p.crop && p.crop->size() == 4) {
      cl = (*p.crop)[0], cb = (*p.crop)[1], cr = (*p.crop)[2], ct = (*p.crop)[3];
      page += fmt::format("/CropBox [{} {} {} {}] ", cl, cb, cr, ct);
    }
    if (p.rotate != 0) page += fmt::format("/Rotate {} ", p.rotate);
    page += fmt::format("/Contents {} 0 R >>", 4 + 2 * i);
    // A default 200 x 100 page gets a square of side 25 with its lower left corner at 87.5, 37.5.
    const float side = std::min(cr - cl, ct - cb) * 0.25f;
    const float cx = (cl + cr) * 0.5f, cy = (cb + ct) * 0.5f;
    const std::string content = fmt::format("0 0 0 rg 0 0 {} {} re f 0.5 0.5 0.5 rg {} {} {} {} re f\n",
                                            p.width * 0.3f, p.height, cx - side / 2, cy - side / 2, side, side);
    objects.push_back(std::move(page));
    // The length counts the line feed that ends the content.
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  // Entry 0 heads the free list, hence the extra one. Each entry must be 20 bytes long, so the
  // space before the line feed matters.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

std::string pdf_document(int count) {
  // A negative count becomes 0; cast directly, it would ask for a huge vector.
  return pdf_document(std::vector<PdfPage>(static_cast<std::size_t>(count > 0 ? count : 0)));
}

}  // namespace k7_pdf_fixture
