/*
 * Declares names of the service's files and folders and a few fixed values, shared by the files
 * that include it.
 */
#pragma once
// Path and file-name constants shared by the service.
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

inline const std::wstring SAVED_JOBS_FILE = L"SavedJobs.bin";
inline const boost::filesystem::path DELTAS_FOLDER{"deltas"};
// Prefix of custom_file paths read from metadata.
inline const boost::filesystem::path ACTORS_FOLDER{"actors"};
// Prefix of custom_terrain_texture paths read from metadata.
inline const boost::filesystem::path TERRAIN_FOLDER{"terrain"};
inline const std::string AUTOCREATED_BASE_SUFFIX = " [autocreated base]";
inline const boost::uuids::uuid NIL_UID{};
inline const boost::filesystem::path METADATA_XML{"metadata.xml"};
// Placed first in each file list GetUnverifiedMetadataInformation builds, with size 0.
inline const boost::filesystem::path METADATA_MRF{"metadata.mrf"};
inline const boost::filesystem::path XML_EXTENSION{".xml"};
inline const boost::filesystem::path MRF_EXTENSION{".mrf"};
inline const boost::filesystem::path ARCHIVE_ZIP{"archive.zip"};
inline const std::wstring ARCHIVE_ZIP_NAME = L"archive.zip";
// Default CA bundle, relative to the program's folder.
inline const std::wstring CERTIFICATES_FILE = L"config/certificates.pem";
