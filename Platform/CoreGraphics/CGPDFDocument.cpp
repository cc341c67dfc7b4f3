// CGPDFDocument stand-in over poppler's C++ interface.
#include "Platform/CoreGraphics/CGPDFDocument.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

struct __CGPDFPage
{
    std::unique_ptr<poppler::page> page;
};

struct __CGPDFDocument : __CFType
{
    std::vector<char> bytes; // poppler reads from them for the document's whole life
    std::unique_ptr<poppler::document> document;
    mutable std::vector<std::unique_ptr<__CGPDFPage>> pages;
};

namespace {

void QuietPoppler(const std::string&, void*) {}

void InstallQuietDiagnostics()
{
    // Damaged documents are expected input; their diagnostics would only flood standard error.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(QuietPoppler, nullptr); });
}

} // namespace

CGPDFDocumentRef CGPDFDocumentCreateWithProvider(CGDataProviderRef provider)
{
    const int64_t size = CGDataProviderGetSize(provider);
    if (provider == nullptr || size <= 0 || size > kCGPDFMaxDocumentSize) return nullptr;
    InstallQuietDiagnostics();
    auto doc = std::make_unique<__CGPDFDocument>();
    doc->bytes.resize(static_cast<size_t>(size));
    if (CGDataProviderGetBytesAtPosition(provider, doc->bytes.data(), 0, doc->bytes.size()) !=
        doc->bytes.size())
        return nullptr;
    doc->document.reset(
        poppler::document::load_from_raw_data(doc->bytes.data(), static_cast<int>(doc->bytes.size())));
    if (!doc->document || doc->document->is_locked()) return nullptr;
    doc->pages.resize(static_cast<size_t>(std::max(0, doc->document->pages())));
    return doc.release();
}

void CGPDFDocumentRelease(CGPDFDocumentRef document)
{
    CFRelease(document);
}

size_t CGPDFDocumentGetNumberOfPages(CGPDFDocumentRef document)
{
    return document != nullptr ? document->pages.size() : 0;
}

CGPDFPageRef CGPDFDocumentGetPage(CGPDFDocumentRef document, size_t pageNumber)
{
    if (document == nullptr || pageNumber == 0 || pageNumber > document->pages.size()) return nullptr;
    auto& slot = document->pages[pageNumber - 1];
    if (!slot) {
        std::unique_ptr<poppler::page> page(
            document->document->create_page(static_cast<int>(pageNumber - 1)));
        if (!page) return nullptr;
        slot = std::make_unique<__CGPDFPage>();
        slot->page = std::move(page);
    }
    return slot.get();
}

CGRect CGPDFPageGetBoxRect(CGPDFPageRef page, CGPDFBox box)
{
    if (page == nullptr) return CGRectNull;
    const poppler::rectf r =
        page->page->page_rect(box == kCGPDFMediaBox ? poppler::media_box : poppler::crop_box);
    return CGRectMake(r.x(), r.y(), r.width(), r.height());
}

void CGContextDrawPDFPage(CGContextRef context, CGPDFPageRef page)
{
    if (context == nullptr || page == nullptr || !poppler::page_renderer::can_render()) return;
    const CGAffineTransform m = CGContextGetCTM(context);
    if (!(m.a > 0) || !(m.d > 0)) return;
    const CGRect box = CGPDFPageGetBoxRect(page, kCGPDFCropBox);
    // Never render more pixels than the context could hold.
    const double w = box.size.width * m.a, h = box.size.height * m.d;
    const double cw = static_cast<double>(CGBitmapContextGetWidth(context));
    const double ch = static_cast<double>(CGBitmapContextGetHeight(context));
    if (!(w > 0) || !(h > 0) || w > 2 * cw + 2 || h > 2 * ch + 2) return;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xFFFFFFFF);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image image = renderer.render_page(page->page.get(), 72.0 * m.a, 72.0 * m.d);
    if (!image.is_valid() || image.format() != poppler::image::format_argb32) return;
    const long x = std::lround(m.a * box.origin.x + m.tx);
    const long y = std::lround(m.d * box.origin.y + m.ty);
    CGContextDrawDevicePixels(context, reinterpret_cast<const uint8_t*>(image.const_data()),
                              static_cast<size_t>(image.width()), static_cast<size_t>(image.height()),
                              static_cast<size_t>(image.bytes_per_row()), x, y);
}
