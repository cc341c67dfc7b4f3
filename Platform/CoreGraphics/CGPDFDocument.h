// CGPDFDocument: the PDF documents of our CoreGraphics stand-in: open a document from a data
// provider, take a page, read its boxes and draw it into a bitmap context under the context's
// scale and translation. Documents follow CFBase's reference counting; a page belongs to its
// document.
//
// Thread-safety: a document and its pages are used by one thread at a time.
#pragma once

#include <cstddef>

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Platform/CoreGraphics/CGGeometry.h"

typedef const struct __CGPDFDocument* CGPDFDocumentRef;
typedef const struct __CGPDFPage* CGPDFPageRef;

enum CGPDFBox : int { kCGPDFMediaBox = 0, kCGPDFCropBox = 1 };

// The largest document read into memory.
inline constexpr int64_t kCGPDFMaxDocumentSize = 512 * 1024 * 1024;

// Null when the provider's bytes are not a readable, unlocked PDF document.
CGPDFDocumentRef CGPDFDocumentCreateWithProvider(CGDataProviderRef provider);
void CGPDFDocumentRelease(CGPDFDocumentRef document);
size_t CGPDFDocumentGetNumberOfPages(CGPDFDocumentRef document);
// Pages are numbered from 1; null for a number out of range.
CGPDFPageRef CGPDFDocumentGetPage(CGPDFDocumentRef document, size_t pageNumber);
// The box in default user space; an empty rectangle for a null page.
CGRect CGPDFPageGetBoxRect(CGPDFPageRef page, CGPDFBox box);
// Renders the page's crop box where the context's transformation puts it, on white paper.
void CGContextDrawPDFPage(CGContextRef context, CGPDFPageRef page);
