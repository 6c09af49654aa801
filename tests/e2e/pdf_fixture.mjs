// Small PDF files made on the spot for the viewer's tests: pages of text in a
// standard font, and the damaged shapes a viewer must survive.
//   makePdf(['page one text', 'page two text'])
//   makePdf(texts, { count: 2000000000 })  // a page count the file does not hold
//   makePdf(texts, { loop: true })         // a page tree that contains itself
//   makePdf(texts, { box: [0, 0, 1e6, 10] }) // pages of another shape
//   truncated(bytes)                       // the first half of a file

function escapeText(s) {
  return s.replace(/[\\()]/g, (c) => `\\${c}`);
}

/**
 * @param {string[]} texts
 * @param {{ count?: number, loop?: boolean, box?: number[] }} [shape]
 */
export function makePdf(texts, { count = undefined, loop = false, box = [0, 0, 612, 792] } = {}) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const pages = add(null);
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const kids = [];
  for (const text of texts) {
    const lines = text.split("\n");
    let stream = "BT /F1 24 Tf 72 720 Td 30 TL\n";
    for (const line of lines) stream += `(${escapeText(line)}) Tj T*\n`;
    stream += "ET\n0 0 1 rg 72 72 200 40 re f\n";
    const content = add(`<< /Length ${Buffer.byteLength(stream)} >>\nstream\n${stream}endstream`);
    kids.push(
      add(
        `<< /Type /Page /Parent ${pages} 0 R /MediaBox [${box.join(" ")}] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  if (loop) kids.push(pages);
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  objects[pages - 1] =
    `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${count ?? texts.length} >>`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

export function truncated(bytes) {
  return bytes.subarray(0, Math.floor(bytes.length / 2));
}
