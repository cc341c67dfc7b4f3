// The Linux side of UniversalPath: how the volume element of an absolute path meets the file
// system. The root file system is the boot volume, named after the machine (or by the setting
// SetBootVolumeName / the environment variable VIREO_BOOT_VOLUME). Every other mount point is a
// volume named by its last component, so «/data/x/» is the folder x on the volume mounted at,
// say, /mnt/data. A mount point whose name another mount point, or the boot volume, also has is
// ambiguous and stays a plain folder of its parent volume, so that every POSIX path turns into
// exactly one path and back. Pseudo file systems under /proc, /sys and /dev are never volumes.
//
// Thread-safety: all functions may be called from any thread; the mount table is cached under a
// lock and re-read when the kernel reports that it changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vireo/Support/Unicode.h"

namespace Vireo {
namespace PathPlatform {

// The boot volume's name: the setting when one is given, else the machine's host name; empty
// when it cannot be read.
unistring GetBootVolumeName();
// An empty name goes back to the machine's name.
void SetBootVolumeName(const unistring& name);

// The mount point of the volume with this name (without a trailing "/"); false when no mounted
// volume has it. The boot volume is not looked up here.
bool VolumeMountPoint(const unistring& volumeName, std::string& mountPoint);
// The volume that holds an absolute POSIX path other than the boot volume: the longest mount
// point that is a volume and either equals the path (when it names a folder) or is followed by
// "/" in it. False when the path lies on the boot volume.
bool VolumeOfPath(std::string_view posixPath, bool isDirectory, std::string& mountPoint, unistring& volumeName);

// Strict UTF-16 <-> UTF-8 for file names: a lone surrogate, an invalid or overlong UTF-8 sequence
// or an embedded NUL fails instead of being replaced, so a name never silently changes.
bool ToUTF8(std::u16string_view text, std::string& out);
bool FromUTF8(std::string_view bytes, unistring& out);

// The mount points listed in a /proc/self/mountinfo text, octal escapes decoded.
std::vector<std::string> ParseMountInfo(std::string_view text);
// Replaces the mount table read from the system (tests); nullopt goes back to the system's.
void SetMountPointsForTesting(std::optional<std::vector<std::string>> mountPoints);

} // namespace PathPlatform
} // namespace Vireo
