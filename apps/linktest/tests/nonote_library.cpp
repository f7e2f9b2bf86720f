// A library built without the version note every deliverable carries.
extern "C" int NoNoteLibraryMarker() {
  return 1;
}
