// Filled by the version-information reader.
