// ImageDictionary: the property and option dictionaries of our ImageIO stand-in. A dictionary
// maps text keys to numbers, texts, booleans or nested dictionaries; image sources answer their
// properties in one, and thumbnail options are passed in one. Dictionaries follow CFBase's
// reference counting (CFRelease); getters follow the "get" rule and add no reference.
//
// Thread-safety: a dictionary is not locked; one that is no longer changed may be read from any
// thread.
#pragma once

#include <string>

#include "Platform/CoreFoundation/CFBase.h"

typedef const struct __ImageDictionary* ImageDictionaryRef;
typedef struct __ImageDictionary* ImageMutableDictionaryRef;

ImageMutableDictionaryRef ImageDictionaryCreateMutable();

void ImageDictionarySetNumber(ImageMutableDictionaryRef dict, const char* key, double value);
void ImageDictionarySetString(ImageMutableDictionaryRef dict, const char* key, const std::string& value);
void ImageDictionarySetBool(ImageMutableDictionaryRef dict, const char* key, bool value);
// Adds a reference to the nested dictionary.
void ImageDictionarySetDictionary(ImageMutableDictionaryRef dict, const char* key, ImageDictionaryRef value);

bool ImageDictionaryContainsKey(ImageDictionaryRef dict, const char* key);
CFIndex ImageDictionaryGetCount(ImageDictionaryRef dict);
// False when the key is missing or holds another kind of value. Numbers also answer booleans.
bool ImageDictionaryGetNumber(ImageDictionaryRef dict, const char* key, double& value);
bool ImageDictionaryGetString(ImageDictionaryRef dict, const char* key, std::string& value);
bool ImageDictionaryGetBool(ImageDictionaryRef dict, const char* key, bool& value);
// Null when missing or not a dictionary.
ImageDictionaryRef ImageDictionaryGetDictionary(ImageDictionaryRef dict, const char* key);
