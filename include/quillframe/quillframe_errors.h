/* Quillframe error codes: the one list every error code comes from.
 *
 * QF_ERROR_LIST(X) calls X(Name, value, "text") once per code. The C++ API
 * (quillframe.h) makes `quillframe::ErrorCode` of it, the C API
 * (quillframe_c.h) its `QF_ERROR_*` constants, and the reader its table of
 * texts. The text is the message the reader records for that error, exactly
 * as it records it (texts are part of the reader's error lists and stay
 * stable); codes never change their value once published.
 *
 * Ranges: 1-9 whole-file refusals, 10-29 the tag container, 30-59 bit
 * streams and memory, 60-99 compressed meshes, 100-119 mesh attributes,
 * 120-149 textures and pictures, 200-254 the API itself, 255 unknown.
 *
 * This header is valid C and C++ and declares nothing by itself.
 */
#ifndef QUILLFRAME_ERRORS_H
#define QUILLFRAME_ERRORS_H

#define QF_ERROR_LIST(X)                                                                     \
    X(Ok, 0, "no error")                                                                     \
    /* the file as a whole is refused */                                                     \
    X(BadSignature, 1, "Bad file signature")                                                 \
    X(VersionTooNew, 2, "version too new")                                                   \
    X(NoSceneData, 3, "No Quillframe Data")                                                  \
    /* tag container */                                                                      \
    X(EmptyTagName, 10, "Empty tag name")                                                    \
    X(NonPrintableTagName, 11, "Non-printable character in string")                          \
    X(TagsNestedTooDeeply, 12, "Tags nested too deeply")                                     \
    X(BodyPastItsEnd, 13, "Unexpected end of file")                                          \
    X(BadTagLength, 14, "Bad length")                                                        \
    X(UnknownTag, 15, "Unknown tag")                                                         \
    X(BadMultiplexMode, 16, "Bad Multplex Mode")                                             \
    X(BadPlugCount, 17, "Bad plug count")                                                    \
    X(BadSubPlugLength, 18, "Bad sub-plug length")                                           \
    X(BadChunkSize, 19, "Bad chunk size")                                                    \
    X(BoundingBoxTooShort, 20, "Bounding box body too short")                                \
    /* bit streams */                                                                        \
    X(EndOfData, 30, "unexpected eof")                                                       \
    X(EndOfInput, 31, "end of file reached")                                                 \
    X(BadStringLength, 32, "invalid string length")                                          \
    X(NulInString, 33, "NULL in the middle of string")                                       \
    X(BadFieldWidth, 34, "ReadBits: Invalid parameter")                                      \
    X(BadStreamMode, 35, "Reset: Invalid mode")                                              \
    X(BadSkip, 36, "Skip: Invalid parameter")                                                \
    X(BadGet, 37, "Get: Invalid parameter")                                                  \
    X(BadProvide, 38, "Provide: Invalid parameter")                                          \
    X(ProvideBufferTooSmall, 39, "Provide: buffer too small")                                \
    X(BadTakePointer, 40, "TakePointer: Invalid parameter")                                  \
    X(BadDropConsumed, 41, "DropConsumed: Invalid parameter")                                \
    X(BadAppendBytes, 42, "AppendBytes: Invalid parameter")                                  \
    X(BadAttach, 43, "Attach: Invalid parameter")                                            \
    X(BadAttachWindow, 44, "AttachWindow: Invalid parameter")                                \
    X(BadRewind, 45, "Rewind: Invalid parameter")                                            \
    /* 46-49: no longer raised (the reader writes no fields); kept, codes stay */            \
    X(BadWriteBits, 46, "WriteBits: Invalid parameter")                                      \
    X(PackedValueTooLarge, 47, "WritePackedUInt: value too large")                           \
    X(BadWriteString, 48, "WriteString: Invalid parameter")                                  \
    X(BadPut, 49, "Put: Invalid parameter")                                                  \
    X(StreamTooLong, 50, "stream too long")                                                  \
    X(ReadOnlyMemory, 51, "reallocation of read-only memory")                                \
    /* memory */                                                                             \
    X(BufferTooLarge, 55, "buffer too large")                                                \
    X(AllocationFailed, 56, "malloc failed")                                                 \
    X(ReallocationFailed, 57, "realloc failed")                                              \
    X(HugePageFailed, 58, "huge page allocation failed")                                     \
    X(ImageTooLarge, 59, "image too large")                                                  \
    /* compressed meshes */                                                                  \
    X(MeshCorrupt, 60, "File is corrupt")                                                    \
    X(CoderHeaderCorrupt, 61, "Corrupted header")                                            \
    X(ChunkCorrupt, 62, "Corrupt data")                                                      \
    X(UnknownMeshFlags, 63, "Unknown flags are set")                                         \
    X(DebugMesh, 64, "Cannot read debug file in release version")                            \
    X(MeshReadTwice, 65, "can't read twice")                                                 \
    X(AttributeTableTwice, 66, "UMFIPlugs: Cannot read table more than once. Flush first.") \
    X(AttributeCannotBeSkipped, 67, "Plugin doesn't exist and cannot be skipped")            \
    X(DegenerateRecordFace, 68, "Invalid UMF Record (degenerate face)")                      \
    X(DegenerateBaseTriangle, 69, "Bad UMF base mesh: degenerate triangle")                  \
    X(BadConnectivity, 70, "Bad UMF connectivity")                                           \
    X(BaseMeshLoop, 71, "Illegal loop in UMF base mesh")                                     \
    X(BaseMeshBowtie, 72, "Bowtie in UMF base mesh")                                         \
    X(NoFaceMarksFree, 73, "No face marks free")                                             \
    X(TooManyRecords, 74, "Too many records")                                                \
    X(NoFreeFaceMarks, 75, "No free face marks")                                             \
    /* mesh attributes */                                                                    \
    X(NoMeshObject, 100, "no obj")                                                           \
    X(NoTextureObject, 101, "no object")                                                     \
    X(NoFreeVertexMarks, 102, "No free vertex marks")                                        \
    X(UnknownNormalsKind, 103, "Unknown type of normals")                                    \
    X(NoRoomForCornerNormals, 104, "No room for corner normals")                             \
    X(SmoothingCodeOutOfRange, 105, "Smoothing group code beyond the mask table")            \
    /* textures and pictures */                                                              \
    X(BadTextureNumber, 120, "bad texture number")                                           \
    X(BadImageType, 121, "bad image type")                                                   \
    X(ImagePastTextureMap, 122, "image runs past the texture map")                           \
    X(JpegBrokenPipe, 123, "Tried to read from broken pipe ZILLION times")                   \
    X(JpegNoResumption, 124, "JPEG: no resumption point in 128 KiB of data")                 \
    X(JpegBadHeader, 125, "JPEG: header is bad")                                             \
    X(JpegComponents, 126, "JPEG: can read only images with 1 or 3 components")              \
    X(JpegStartSuspended, 127, "jpeg_start_output suspended")                                \
    X(JpegFinishSuspended, 128, "jpeg_finish_output suspended")                              \
    X(JpegImageTooLarge, 129, "JPEG: target image does not fit the picture")                 \
    X(JpegDecoder, 130, "JPEG decoder error")                                                \
    X(JpegPictureTooLarge, 131, "JPEG: picture larger than the texture size limit")          \
    X(JpegPictureBeyondData, 132, "JPEG: picture larger than its data can describe")         \
    /* the API */                                                                            \
    X(CannotOpenFile, 200, "cannot open the file")                                           \
    X(CannotReadFile, 201, "cannot read the file")                                           \
    X(FedAfterFinish, 202, "bytes fed after finish")                                         \
    X(NotComplete, 203, "the scene is not completely read yet")                              \
    X(Cancelled, 204, "the read was cancelled")                                              \
    X(NoParseThread, 205, "no parse thread")                                                 \
    X(InvalidArgument, 206, "invalid argument")                                              \
    X(OutOfMemory, 207, "out of memory")                                                     \
    X(NoSuchObject, 208, "no such object")                                                   \
    X(Unknown, 255, "unknown error")

#endif /* QUILLFRAME_ERRORS_H */
