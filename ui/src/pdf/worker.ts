// The PDF parser as one script. The frame has an opaque origin and may not
// start a worker from the embedded files, so the page sends this script's
// text and the frame runs it in a blob worker; only when no worker can start
// is it loaded into the frame itself, where it registers on the global object.
import "pdfjs-dist/build/pdf.worker.mjs";
