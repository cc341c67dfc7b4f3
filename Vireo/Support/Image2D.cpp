#include "Vireo/Support/Image2D.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

#include "Platform/CoreFoundation/CFString.h"
#include "Platform/CoreFoundation/CFURL.h"
#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Platform/CoreGraphics/CGPDFDocument.h"
#include "Platform/ImageIO/CGImageDestination.h"
#include "Platform/ImageIO/CGImageSource.h"
#include "Vireo/Support/ConversionUtils.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Machines.h"

namespace Vireo {

// The platform references behind a decoded picture.
struct ImageDescriptor
{
    CGImageRef fImage = nullptr; // never filled here
    CGImageSourceRef fSource = nullptr;
    ImageDictionaryRef fProperties = nullptr;
};

ImageConstraint* Image2D::sImageConstraint = nullptr;

namespace {

constexpr QuadChar kType_PDF = QuadChar::kType_PDF;
constexpr QuadChar kType_SVG = QuadChar::kType_SVG;
constexpr QuadChar kType_PNGf = QuadChar::kType_PNG;
constexpr QuadChar kType_BMPf = QuadChar::kType_BMP;

// A direct provider over a copy of the buffer, which the provider owns.
CGDataProviderRef ProviderOf(const ByteBuffer& buffer)
{
    return buffer.CreateCGDataProvider();
}

unistring FromUTF8(const std::string& text)
{
    unistring out;
    out.ConvertFromStdString(text, Unicode::kEncoding_UTF8);
    return out;
}

void Replace(unistring& text, const unistring& from, const unistring& to)
{
    for (size_t at = text.find(from); at != unistring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Whether this system is the one release whose JPEG thumbnails cannot be trusted; asked once.
bool IsSystemWithBrokenJPEGThumbnails()
{
    static const bool answer = [] {
        unistring version = Machine::GetOSShortVersion();
        const unistring target = u"10.7.3";
        if (version.size() < target.size()) return false;
        for (size_t i = 0; i < target.size(); ++i)
            if (std::towlower(version[i]) != std::towlower(target[i])) return false;
        return true;
    }();
    return answer;
}

// A premultiplied sRGB bitmap of exactly width x height, rows padded to 16 bytes.
CGContextRef MakeBitmap(size_t width, size_t height)
{
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const size_t rowBytes = (width * 4 + 15) / 16 * 16;
    CGContextRef context =
        CGBitmapContextCreate(nullptr, width, height, 8, rowBytes, space,
                              kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGColorSpaceRelease(space);
    return context;
}

// Encodes one image as PNG ("PNGf") or JPEG and hands out the data object's final block.
Error Encode(CGImageRef image, const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
             unsigned& length)
{
    Error result(-1);
    void* kept = nullptr;
    const ImageDataAllocatorContext allocator = {&kept, nullptr, nullptr, [](void* block, void* info) {
                                                     myCFAllocatorDeallocateCallBack(block, info);
                                                 }};
    ImageMutableDataRef data = ImageDataCreateMutable(&allocator);
    ImageMutableDictionaryRef options = ImageDictionaryCreateMutable();
    if (quality > 0 && quality <= 1)
        ImageDictionarySetNumber(options, kCGImageDestinationLossyCompressionQuality, quality);
    CGImageDestinationRef destination = CGImageDestinationCreateWithData(
        data, thumbnailType == kType_PNGf ? kUTTypePNG : kUTTypeJPEG, 1, options);
    CFRelease(options);
    if (destination != nullptr) {
        CGImageDestinationAddImage(destination, image, nullptr);
        if (CGImageDestinationFinalize(destination) && ImageDataGetLength(data) <= 0xFFFFFFFFu &&
            ImageDataGetLength(data) > 0) {
            // The block survives the data object: the release callback spares it.
            kept = const_cast<uint8_t*>(ImageDataGetBytePtr(data));
            bytes = static_cast<unsigned char*>(kept);
            length = static_cast<unsigned>(ImageDataGetLength(data));
            result = Error();
        }
        CFRelease(destination);
    }
    CFRelease(data);
    return result;
}

} // namespace

void myCFAllocatorDeallocateCallBack(void* ptr, void* info)
{
    if (info != nullptr && ptr == *static_cast<void**>(info)) return;
    std::free(ptr);
}

void CleanupTrailingWhitespace(unistring& text)
{
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    text.RemoveTrailingSpaces();
}

// ---------------------------------------------------------------------------------------------
// Construction and loading

Image2D::Image2D(const QuadChar& type, const UniversalPath* path, PhotoOrientation orientation,
                 PListMetadata* metadata, ByteBuffer* buffer, bool ownsBuffer)
    : fPhotoOrientation(orientation), fType(type), fMetadata(metadata), fOwnsBuffer(ownsBuffer),
      fDataBuffer(buffer)
{
    if (path != nullptr) fPath = *path;
}

Image2D::~Image2D()
{
    if (fDescriptor != nullptr) {
        CGImageRelease(fDescriptor->fImage);
        CFRelease(fDescriptor->fSource);
        CFRelease(fDescriptor->fProperties);
        delete fDescriptor;
    }
    if (fOwnsBuffer) delete fDataBuffer;
}

Image2D* Image2D::LoadImage(std::unique_ptr<ByteBuffer> buffer, const QuadChar& type,
                            const UniversalPath* path, PhotoOrientation orientation, PListMetadata* metadata)
{
    if (!buffer) return nullptr;
    if (type != QuadChar::kType_None && !type.IsNativelySupportedImageOrPDF())
        return nullptr; // buffer released
    return LoadFromBuffer(buffer.release(), true, type, path, orientation, metadata);
}

Image2D* Image2D::LoadImage(ByteBuffer& buffer, const QuadChar& type, const UniversalPath* path,
                            PhotoOrientation orientation, PListMetadata* metadata)
{
    if (type != QuadChar::kType_None && !type.IsNativelySupportedImageOrPDF()) return nullptr;
    return LoadFromBuffer(&buffer, false, type, path, orientation, metadata);
}

Image2D* Image2D::LoadFromBuffer(ByteBuffer* buffer, bool owns, const QuadChar& type,
                                 const UniversalPath* path, PhotoOrientation orientation,
                                 PListMetadata* metadata)
{
    std::unique_ptr<Image2D> image(new Image2D(type, path, orientation, metadata, buffer, owns));
    if (type != kType_PDF) {
        if (CGDataProviderRef provider = ProviderOf(*buffer)) {
            if (CGImageSourceRef source = CGImageSourceCreateWithDataProvider(provider, nullptr)) {
                image->fDescriptor = new ImageDescriptor;
                image->fDescriptor->fSource = source;
                image->fDescriptor->fProperties = CGImageSourceCopyPropertiesAtIndex(source, 0, nullptr);
            }
            CGDataProviderRelease(provider);
        }
    }
    if (image->ReadProperties().GetCode() != 0) return nullptr;
    return image.release();
}

Image2D* Image2D::LoadImage(const UniversalPath& path)
{
    const QuadChar type = QuadChar::GetTypeFromFileExtension(path.GetExtension(), true);
    const bool native = type.IsNativelySupportedImageType();
    if (!type.IsGlyphType() && !native && type != kType_PDF) return nullptr;
    std::unique_ptr<Image2D> image(new Image2D(type, &path, -1, nullptr, nullptr, false));
    if (native) {
        // The whole UTF-8 form is used, however long: a cut path would name another file.
        std::string posix;
        if (!path.GetCommandLineFormat().ConvertToStdString(posix, Unicode::kEncoding_UTF8) || posix.empty())
            return nullptr;
        CFStringRef text =
            CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(posix.data()),
                                    static_cast<CFIndex>(posix.size()), kCFStringEncodingUTF8, false);
        if (text == nullptr) return nullptr;
        CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false);
        CFRelease(text);
        if (url == nullptr) return nullptr;
        CGImageSourceRef source = CGImageSourceCreateWithURL(url, nullptr);
        CFRelease(url);
        if (source == nullptr) return nullptr;
        image->fDescriptor = new ImageDescriptor;
        image->fDescriptor->fSource = source;
        image->fDescriptor->fProperties = CGImageSourceCopyPropertiesAtIndex(source, 0, nullptr);
    }
    if (image->ReadProperties().GetCode() != 0) return nullptr;
    return image.release();
}

// ---------------------------------------------------------------------------------------------
// Properties

namespace {

// The document from the image's data or, without data, from its file.
CGPDFDocumentRef OpenPDF(ByteBuffer* data, const UniversalPath& path)
{
    CGDataProviderRef provider = nullptr;
    if (data != nullptr) {
        provider = ProviderOf(*data);
    } else {
        ByteBuffer file(path, ByteBuffer::kDefaultWindow);
        provider = ProviderOf(file);
    }
    if (provider == nullptr) return nullptr;
    CGPDFDocumentRef document = CGPDFDocumentCreateWithProvider(provider);
    CGDataProviderRelease(provider);
    return document;
}

} // namespace

Error Image2D::ReadPDFProperties()
{
    fIntrinsicOrientation = 1;
    fPhotoOrientation = 1;
    CGPDFDocumentRef document = OpenPDF(fDataBuffer, fPath);
    if (document == nullptr) return Error(-1);
    CGPDFPageRef page = CGPDFDocumentGetPage(document, 1);
    Error result(-1);
    if (page != nullptr) {
        const CGRect box = CGPDFPageGetBoxRect(page, kCGPDFCropBox);
        fWidth = static_cast<int32_t>(std::clamp<double>(box.size.width, 0, INT32_MAX));
        fHeight = static_cast<int32_t>(std::clamp<double>(box.size.height, 0, INT32_MAX));
        result = Error();
    }
    CGPDFDocumentRelease(document);
    return result;
}

unistring Image2D::MetadataText(const char* key) const
{
    if (fMetadata == nullptr) return unistring();
    std::unique_ptr<PListTag> tag(fMetadata->FindMetadata(key));
    return tag ? FromUTF8(tag->GetTextValue()) : unistring();
}

Error Image2D::ReadProperties()
{
    if (fType == kType_PDF) return ReadPDFProperties();
    if (fType == kType_SVG) {
        fHorizontalResolution = fVerticalResolution = 72;
        fHasAlpha = true;
        fIntrinsicOrientation = 1;
        fPhotoOrientation = 1;
        fWidth = fHeight = 0;
        return Error();
    }
    if (fDescriptor == nullptr || fDescriptor->fProperties == nullptr) return Error(-1);
    ImageDictionaryRef props = fDescriptor->fProperties;
    double width = 0, height = 0;
    if (!ImageDictionaryGetNumber(props, kCGImagePropertyPixelWidth, width) ||
        !ImageDictionaryGetNumber(props, kCGImagePropertyPixelHeight, height))
        return Error(-1);
    fWidth = static_cast<int32_t>(std::clamp<double>(width, INT32_MIN, INT32_MAX));
    fHeight = static_cast<int32_t>(std::clamp<double>(height, INT32_MIN, INT32_MAX));

    double x = 0, y = 0;
    const bool hasX = ImageDictionaryGetNumber(props, kCGImagePropertyDPIWidth, x);
    const bool hasY = ImageDictionaryGetNumber(props, kCGImagePropertyDPIHeight, y);
    fHorizontalResolution = hasX ? x : 0;
    fVerticalResolution = hasY ? y : 0;
    if (!hasX && !hasY) {
        ImageDictionaryRef jfif = ImageDictionaryGetDictionary(props, kCGImagePropertyJFIFDictionary);
        double unit = 0;
        if (jfif != nullptr && ImageDictionaryGetNumber(jfif, kCGImagePropertyJFIFDensityUnit, unit) &&
            unit == 2) {
            // Dots per centimetre.
            double dx = 0, dy = 0;
            ImageDictionaryGetNumber(jfif, kCGImagePropertyJFIFXDensity, dx);
            ImageDictionaryGetNumber(jfif, kCGImagePropertyJFIFYDensity, dy);
            fHorizontalResolution = dx * 2.54;
            fVerticalResolution = dy * 2.54;
        }
    }

    double orientation = 0;
    if (ImageDictionaryGetNumber(props, kCGImagePropertyOrientation, orientation))
        fIntrinsicOrientation = static_cast<uint16_t>(static_cast<int64_t>(orientation));
    PhotoOrientation current =
        fPhotoOrientation == -1 ? static_cast<PhotoOrientation>(fIntrinsicOrientation) : fPhotoOrientation;
    if (IsSideways(current)) {
        std::swap(fWidth, fHeight);
        std::swap(fHorizontalResolution, fVerticalResolution);
    }
    fPhotoOrientation = current;

    fFrameCount = static_cast<uint32_t>(CGImageSourceGetCount(fDescriptor->fSource));
    fHasAlpha = ImageDictionaryContainsKey(props, kCGImagePropertyHasAlpha) &&
                !ImageDictionaryContainsKey(props, kCGImagePropertyIsIndexed);

    std::string text;
    if (ImageDictionaryRef tiff = ImageDictionaryGetDictionary(props, kCGImagePropertyTIFFDictionary)) {
        if (ImageDictionaryGetString(tiff, kCGImagePropertyTIFFMake, text)) {
            fCameraMake = FromUTF8(text);
            CleanupTrailingWhitespace(fCameraMake);
        } else {
            fCameraMake = MetadataText("Make");
        }
        if (ImageDictionaryGetString(tiff, kCGImagePropertyTIFFModel, text)) {
            fCameraModel = FromUTF8(text);
            CleanupTrailingWhitespace(fCameraModel);
        } else {
            fCameraModel = MetadataText("Model");
        }
        OfferTimestamp(ImageDictionaryGetString(tiff, kCGImagePropertyTIFFDateTime, text)
                           ? FromUTF8(text)
                           : MetadataText("DateTime"));
    }
    if (ImageDictionaryRef exif = ImageDictionaryGetDictionary(props, kCGImagePropertyExifDictionary)) {
        OfferTimestamp(ImageDictionaryGetString(exif, kCGImagePropertyExifDateTimeOriginal, text)
                           ? FromUTF8(text)
                           : MetadataText("DateTimeOriginal"));
        OfferTimestamp(ImageDictionaryGetString(exif, kCGImagePropertyExifDateTimeDigitized, text)
                           ? FromUTF8(text)
                           : MetadataText("DateTimeDigitized"));
    }
    if (ImageDictionaryRef gps = ImageDictionaryGetDictionary(props, kCGImagePropertyGPSDictionary)) {
        double value = 0;
        if (ImageDictionaryGetNumber(gps, kCGImagePropertyGPSLatitude, value)) {
            fLatitudePresent = true;
            fLatitude = ImageDictionaryGetString(gps, kCGImagePropertyGPSLatitudeRef, text) && text == "S"
                            ? -value
                            : value;
        }
        if (ImageDictionaryGetNumber(gps, kCGImagePropertyGPSLongitude, value)) {
            fLongitudePresent = true;
            fLongitude = ImageDictionaryGetString(gps, kCGImagePropertyGPSLongitudeRef, text) && text == "W"
                             ? -value
                             : value;
        }
    }
    return Error();
}

DateTime Image2D::ConvertTimestamp(const unistring& input)
{
    unistring text = input;
    size_t at = text.find(u'.');
    if (at != unistring::npos) text.erase(at);
    at = text.find(u" UTC");
    if (at != unistring::npos) text.erase(at);
    const char16_t separator = text.find(u'-') != unistring::npos ? u'-' : u':';
    for (int n = 0; n < 2; ++n) {
        at = text.find(separator);
        if (at == unistring::npos) break;
        text[at] = u'/';
    }
    if (std::count(text.begin(), text.end(), u':') == 3) text[text.find(u':')] = u' ';
    Replace(text, u": ", u":0");
    DateTime result;
    const Locale raw(Locale::kType_Unicode_Raw);
    if (result.Set(text, raw, DateTime::kConversionNone) == DateTime::kStatusInvalid) return DateTime();
    return result;
}

void Image2D::OfferTimestamp(const unistring& text)
{
    if (text.empty()) return;
    const DateTime when = ConvertTimestamp(text);
    if (when.IsEmpty()) return;
    if (fCreationTime.IsEmpty() || when < fCreationTime) fCreationTime = when;
    if (fModificationTime.IsEmpty() || fModificationTime < when) fModificationTime = when;
}

DateTime Image2D::GetModificationTime() const
{
    if (!fModificationTime.IsEmpty() && !fCreationTime.IsEmpty() && fCreationTime < fModificationTime)
        return fModificationTime;
    return DateTime();
}

bool Image2D::GetDPI(short& horizontal, short& vertical) const
{
    const double x = fHorizontalResolution, y = fVerticalResolution;
    if (fType == kType_BMPf && x < 10 && y < 10) return false;
    if (!(x >= 1 && x < 32000 && y >= 1 && y < 32000)) return false;
    horizontal = static_cast<short>(x + 0.5);
    vertical = static_cast<short>(y + 0.5);
    return true;
}

unistring Image2D::GetLatitude() const
{
    if (!fLatitudePresent) return unistring();
    char text[64];
    std::snprintf(text, sizeof text, "%lf", fLatitude);
    return FromUTF8(text);
}

unistring Image2D::GetLongitude() const
{
    if (!fLongitudePresent) return unistring();
    char text[64];
    std::snprintf(text, sizeof text, "%lf", fLongitude);
    return FromUTF8(text);
}

void Image2D::SetPhotoOrientation(PhotoOrientation orientation)
{
    if (IsSideways(orientation) != IsSideways(fPhotoOrientation)) {
        std::swap(fWidth, fHeight);
        std::swap(fHorizontalResolution, fVerticalResolution);
    }
    fPhotoOrientation = orientation;
}

// ---------------------------------------------------------------------------------------------
// Thumbnails

CoordSize Image2D::ConstrainThumbnailDimensions(const CoordSize& size, const QuadChar& type, bool& reduced)
{
    return sImageConstraint != nullptr ? sImageConstraint->ConstrainThumbnailDimensions(size, type, reduced)
                                       : size;
}

CoordSize Image2D::MaximumThumbnailDimensions(const QuadChar& type)
{
    return sImageConstraint != nullptr ? sImageConstraint->MaximumThumbnailDimensions(type)
                                       : CoordSize(32768.0, 32768.0);
}

namespace {

// A size as whole pixels: negative and non-number values give 0, huge ones the pixel limit.
size_t Pixels(double value)
{
    if (!(value > 0)) return 0;
    return static_cast<size_t>(std::min<double>(value, kCGImageMaxDimension + 1.0));
}

} // namespace

Error Image2D::CreateThumbnail(const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
                               CoordSize& size, unsigned& length) const
{
    if (fType == kType_PDF) return CreatePDFThumbnail(thumbnailType, quality, bytes, size, length);
    if (fType == kType_SVG) return Error();
    return CreateBitmapThumbnail(thumbnailType, quality, bytes, size, length);
}

Error Image2D::CreateBitmapThumbnail(const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
                                     CoordSize& size, unsigned& length) const
{
    Error result(-1);
    if (fDescriptor == nullptr || size.width == 0 || size.height == 0) return result;
    bool reduced = false;
    size = ConstrainThumbnailDimensions(size, fType, reduced);
    const size_t targetWidth = Pixels(size.width), targetHeight = Pixels(size.height);
    if (fDescriptor->fSource == nullptr ||
        (thumbnailType != kType_PNGf && IsSystemWithBrokenJPEGThumbnails()))
        return result;
    if (targetWidth == 0 || targetHeight == 0) return result;

    ImageMutableDictionaryRef options = ImageDictionaryCreateMutable();
    ImageDictionarySetBool(options, kCGImageSourceCreateThumbnailFromImageAlways, true);
    ImageDictionarySetNumber(options, kCGImageSourceThumbnailMaxPixelSize,
                             static_cast<double>(std::max(targetWidth, targetHeight)));
    ImageDictionarySetBool(options, kCGImageSourceCreateThumbnailWithTransform, fPhotoOrientation >= 2);
    CGImageRef thumbnail = CGImageSourceCreateThumbnailAtIndex(fDescriptor->fSource, 0, options);
    CFRelease(options);
    if (thumbnail == nullptr) return result;

    const auto near = [](size_t a, size_t b) { return (a > b ? a - b : b - a) <= 3; };
    if (near(CGImageGetWidth(thumbnail), targetWidth) && near(CGImageGetHeight(thumbnail), targetHeight)) {
        result = Encode(thumbnail, thumbnailType, quality, bytes, length);
    } else if (CGContextRef context = MakeBitmap(targetWidth, targetHeight)) {
        CGContextDrawImage(
            context, CGRectMake(0, 0, static_cast<CGFloat>(targetWidth), static_cast<CGFloat>(targetHeight)),
            thumbnail);
        if (CGImageRef drawn = CGBitmapContextCreateImage(context)) {
            result = Encode(drawn, thumbnailType, quality, bytes, length);
            CGImageRelease(drawn);
        }
        CGContextRelease(context);
    }
    CGImageRelease(thumbnail);
    return result;
}

Error Image2D::RenderPDFPage(const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
                             CoordSize& size, unsigned& length) const
{
    if (size.width == 0 || size.height == 0) return Error(-1);
    CGPDFDocumentRef document = OpenPDF(fDataBuffer, fPath);
    if (document == nullptr) return Error(-1);
    Error result(-1);
    if (CGPDFPageRef page = CGPDFDocumentGetPage(document, 1)) {
        bool reduced = false;
        size = ConstrainThumbnailDimensions(size, fType, reduced);
        const size_t targetWidth = Pixels(size.width), targetHeight = Pixels(size.height);
        CGContextRef context =
            targetWidth > 0 && targetHeight > 0 ? MakeBitmap(targetWidth, targetHeight) : nullptr;
        const CGRect box = CGPDFPageGetBoxRect(page, kCGPDFCropBox);
        if (context != nullptr && box.size.width > 0 && box.size.height > 0) {
            const float scale =
                std::min(static_cast<float>(targetWidth) / static_cast<float>(box.size.width),
                         static_cast<float>(targetHeight) / static_cast<float>(box.size.height));
            CGContextScaleCTM(context, scale, scale);
            CGContextTranslateCTM(context, -box.origin.x, -box.origin.y);
            CGContextDrawPDFPage(context, page);
            if (CGImageRef drawn = CGBitmapContextCreateImage(context)) {
                result = Encode(drawn, thumbnailType, quality, bytes, length);
                CGImageRelease(drawn);
            }
        }
        CGContextRelease(context);
    }
    CGPDFDocumentRelease(document);
    return result;
}

Error Image2D::CreatePDFThumbnail(const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
                                  CoordSize& size, unsigned& length) const
{
    const CoordSize page(fWidth, fHeight);
    if (size.width > page.width || size.height > page.height)
        return RenderPDFPage(thumbnailType, quality, bytes, size, length);
    // Rendered at the page's own size first, then reduced like any picture.
    CoordSize used = page;
    unsigned char* rendering = nullptr;
    unsigned renderingLength = 0;
    Error result = RenderPDFPage(thumbnailType, quality, rendering, used, renderingLength);
    if (result.GetCode() != 0) return result;
    if (used.width == 0 || used.height == 0 || used == size) {
        bytes = rendering;
        length = renderingLength;
        size = used;
        return result;
    }
    ByteBuffer buffer(reinterpret_cast<const char*>(rendering), renderingLength,
                      ByteBuffer::kUseMemory | ByteBuffer::kBorrowed);
    std::unique_ptr<Image2D> image(LoadImage(buffer, QuadChar::kType_None, nullptr, -1, nullptr));
    if (!image) {
        std::free(rendering);
        return Error(2);
    }
    result = image->CreateBitmapThumbnail(thumbnailType, quality, bytes, size, length);
    image.reset();
    std::free(rendering);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Property lists

PListMetadata* PListMetadata::Load(ByteBuffer* buffer)
{
    return new PListMetadata(buffer);
}

PListTag* PListMetadata::FindMetadata(const std::string& key) const
{
    if (!fLoaded) {
        fLoaded = true;
        if (fBuffer != nullptr && fBuffer->GetDataSize() > 0) {
            fText.resize(fBuffer->GetDataSize());
            if (fBuffer->Get(fText.data(), 0, fBuffer->GetDataSize()).GetCode() != 0) fText.clear();
        }
    }
    const std::string element = "<key>" + key + "</key>";
    const size_t at = fText.find(element);
    if (at == std::string::npos) return nullptr;
    const size_t open = fText.find('<', at + element.size());
    if (open == std::string::npos) return nullptr;
    const size_t close = fText.find('>', open);
    if (close == std::string::npos) return nullptr;
    std::string name = fText.substr(open + 1, close - open - 1);
    const size_t end = fText.find("</" + name + ">", close + 1);
    if (end == std::string::npos) return nullptr;
    return new PListTag(std::move(name), fText.substr(close + 1, end - close - 1));
}

ByteBuffer* PListTag::GetDataValue() const
{
    std::string text;
    text.reserve(fValue.size());
    for (char c : fValue)
        if (c != '\t' && c != '\n') text.push_back(c);
    if (text.size() > 0x7FFFFFFF) return nullptr;
    int size = 0;
    unsigned char* decoded =
        ConversionUtils::ConvertFromBase64(text.data(), static_cast<int>(text.size()), size);
    if (decoded == nullptr && !text.empty()) return nullptr;
    auto* buffer = new ByteBuffer(reinterpret_cast<const char*>(decoded), static_cast<unsigned>(size), 0);
    std::free(decoded);
    return buffer;
}

} // namespace Vireo
