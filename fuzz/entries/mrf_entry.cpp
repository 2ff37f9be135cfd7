// A model resource file as the metadata loader and the plug-ins read "metadata.mrf".

#include <boost/filesystem/operations.hpp>

#include "common/file/mymemoryfile.h"
#include "common/resource/inplacebuffertransform.h"
#include "common/tinyxml2/xmlhelper.h"
#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"

namespace hv::fuzz {

// Each mode must load an entry no longer than the file's byte count, and the loaded length must
// equal the returned one.
void ReadModelResourceFile(const std::uint8_t* data, std::size_t size)
{
    const boost::filesystem::path file = ScratchFolder() / "metadata.mrf";
    WriteBytes(file, data, size);
    // Opens entry 0 twice: once through the decrypting transform, once with no transform.
    for (const bool scrambled : {true, false}) {
        CMyMemoryFile memory;
        CDecryptTransform decrypt;
        const std::int32_t length =
            memory.OpenResource(file.c_str(), 0, scrambled ? &decrypt : nullptr);
        FuzzCheck(length >= 0 && static_cast<std::size_t>(length) <= size,
                  "an entry larger than its container was loaded");
        FuzzCheck(memory.GetLength() == length, "the loaded length differs from the result");
    }
    // Reads the same file again through the XML helper's resource loader.
    CXMLHelper document;
    document.LoadResourceFile(file.c_str());
}

} // namespace hv::fuzz
