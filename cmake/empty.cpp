// Placeholder translation unit for folders that hold no sources yet.
