// Image2D: the read-only view of one picture held in container data or in a file. Loading finds
// the picture's pixel size, resolution, orientation, frame count, transparency, camera make and
// model, GPS position and capture times; CreateThumbnail makes PNG or JPEG thumbnails of it,
// also of the first page of a PDF document. Decoding and encoding go through the platform
// image services (Platform/ImageIO, Platform/CoreGraphics).
// ImageConstraint lets the host program bound thumbnail sizes; one is installed process-wide.
// PListMetadata and PListTag pull single values out of an XML property list kept beside a
// picture or a song.
//
// Thread-safety: an image and a PListMetadata are used by one thread at a time. The installed
// constraint is set once at start-up, before images are made on other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Coordinate.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Types.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

// -1 not set, 1-8 an EXIF orientation; 5-8 turn the picture sideways.
using PhotoOrientation = int32_t;

class ByteBuffer;
class PListMetadata;
struct ImageDescriptor;

// Implemented by the host program to bound thumbnail sizes.
class ImageConstraint
{
public:
    virtual ~ImageConstraint() = default;
    // The allowed size for a request; reduced is set when the size was lowered.
    virtual CoordSize ConstrainThumbnailDimensions(const CoordSize& size, const QuadChar& type,
                                                   bool& reduced) = 0;
    virtual CoordSize MaximumThumbnailDimensions(const QuadChar& type) = 0;
    virtual bool ImageSizeCanBeRendered(unsigned size, const QuadChar& type) = 0;
    virtual float ScreenScale() = 0;
};

class Image2D
{
public:
    virtual ~Image2D();
    Image2D(const Image2D&) = delete;
    Image2D& operator=(const Image2D&) = delete;

    // Each returns a new image that the caller deletes, or null. This form takes the buffer over.
    static Image2D* LoadImage(std::unique_ptr<ByteBuffer> buffer, const QuadChar& type,
                              const UniversalPath* path, PhotoOrientation orientation,
                              PListMetadata* metadata);
    // The caller's buffer must outlive the image.
    static Image2D* LoadImage(ByteBuffer& buffer, const QuadChar& type, const UniversalPath* path,
                              PhotoOrientation orientation, PListMetadata* metadata);
    // Reads the file; the type comes from the path's extension.
    static Image2D* LoadImage(const UniversalPath& path);

    QuadChar GetType() const { return fType; }
    UniversalPath GetPath() const { return fPath; }
    ByteBuffer* GetDataBuffer() const { return fDataBuffer; }
    CoordSize GetDimensions() const { return CoordSize(fWidth, fHeight); }
    uint32_t GetFrameCount() const { return fFrameCount; }
    uint32_t GetIntrinsicOrientation() const { return fIntrinsicOrientation; }
    PhotoOrientation GetPhotoOrientation() const { return fPhotoOrientation; }
    bool HasAlpha() const { return fHasAlpha; }
    unistring GetCameraMake() const { return fCameraMake; }
    unistring GetCameraModel() const { return fCameraModel; }
    // True with both resolutions rounded when they are plausible; the outputs are untouched
    // otherwise.
    bool GetDPI(short& horizontal, short& vertical) const;
    // Degrees with six decimals, south and west negative; empty when absent.
    unistring GetLatitude() const;
    unistring GetLongitude() const;
    DateTime GetCreationTime() const { return fCreationTime; }
    // Empty unless later than the creation time.
    DateTime GetModificationTime() const;

    void SetPhotoOrientation(PhotoOrientation orientation);

    // PNG bytes for a "PNGf" thumbnail type, JPEG for any other; quality (0-1) is the JPEG
    // quality. On success bytes is a block from malloc that the caller frees, length its size,
    // and size the size actually used. An "SVG " image succeeds with nothing written.
    Error CreateThumbnail(const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
                          CoordSize& size, unsigned& length) const;

    static CoordSize ConstrainThumbnailDimensions(const CoordSize& size, const QuadChar& type, bool& reduced);
    static CoordSize MaximumThumbnailDimensions(const QuadChar& type);
    // Not owned; null removes the constraint.
    static void SetConstraint(ImageConstraint* constraint) { sImageConstraint = constraint; }
    static bool IsSideways(PhotoOrientation orientation) { return orientation >= 5 && orientation <= 8; }

    // A timestamp text of the picture ("2012:05:06 10:11:12", "2012-05-06 10:11:12.5 UTC") as a
    // date and time; empty when it cannot be read.
    static DateTime ConvertTimestamp(const unistring& text);

private:
    Image2D(const QuadChar& type, const UniversalPath* path, PhotoOrientation orientation,
            PListMetadata* metadata, ByteBuffer* buffer, bool ownsBuffer);
    static Image2D* LoadFromBuffer(ByteBuffer* buffer, bool owns, const QuadChar& type,
                                   const UniversalPath* path, PhotoOrientation orientation,
                                   PListMetadata* metadata);
    Error ReadProperties();
    Error ReadPDFProperties();
    void OfferTimestamp(const unistring& text);
    unistring MetadataText(const char* key) const;
    Error CreateBitmapThumbnail(const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
                                CoordSize& size, unsigned& length) const;
    Error CreatePDFThumbnail(const QuadChar& thumbnailType, float quality, unsigned char*& bytes,
                             CoordSize& size, unsigned& length) const;
    Error RenderPDFPage(const QuadChar& thumbnailType, float quality, unsigned char*& bytes, CoordSize& size,
                        unsigned& length) const;

    uint32_t fIntrinsicOrientation = 0;
    PhotoOrientation fPhotoOrientation = -1;
    int32_t fWidth = 0;
    int32_t fHeight = 0;
    double fHorizontalResolution = 0;
    double fVerticalResolution = 0;
    uint32_t fFrameCount = 1;
    bool fLatitudePresent = false;
    double fLatitude = 0;
    bool fLongitudePresent = false;
    double fLongitude = 0;
    DateTime fCreationTime;
    DateTime fModificationTime;
    unistring fCameraMake;
    unistring fCameraModel;
    bool fHasAlpha = false;
    QuadChar fType;
    UniversalPath fPath;
    PListMetadata* fMetadata = nullptr;
    bool fOwnsBuffer = false;
    ByteBuffer* fDataBuffer = nullptr;
    ImageDescriptor* fDescriptor = nullptr;

    static ImageConstraint* sImageConstraint;
};

// Removes trailing U+0000 characters, then trailing spaces.
void CleanupTrailingWhitespace(unistring& text);

// The release callback of the allocator behind thumbnail output: frees every block except the
// one whose address is stored where info points.
void myCFAllocatorDeallocateCallBack(void* ptr, void* info);

// One value of a property list: its element name ("string", "date", "data", "integer") and the
// raw text between its opening and closing elements.
class PListTag
{
public:
    PListTag(std::string element, std::string value) : fElement(std::move(element)), fValue(std::move(value))
    {
    }
    const std::string& GetElementName() const { return fElement; }
    std::string GetTextValue() const { return fValue; }
    // A new buffer of the Base64-decoded value (tabs and line feeds dropped first); null when the
    // rest is not whole Base64 groups.
    ByteBuffer* GetDataValue() const;

private:
    std::string fElement;
    std::string fValue;
};

class PListMetadata
{
public:
    // The buffer is not copied and must outlive the object; nothing is parsed yet.
    static PListMetadata* Load(ByteBuffer* buffer);
    // The value after "<key>key</key>", a new tag that the caller deletes, or null.
    PListTag* FindMetadata(const std::string& key) const;

private:
    explicit PListMetadata(ByteBuffer* buffer) : fBuffer(buffer) {}

    ByteBuffer* fBuffer;
    mutable std::string fText;
    mutable bool fLoaded = false;
};

} // namespace Vireo
