// The PDF parser, loaded by the frame page before its renderer. The frame has
// an opaque origin and may not start a worker from the embedded files, so the
// parser registers itself on the frame's global object and runs there.
import "pdfjs-dist/build/pdf.worker.mjs";
