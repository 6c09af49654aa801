// A one-page PDF made here, never read from a file: the frame draws it while
// it waits for its file, so that the parser's code, the page drawing and the
// lookups of the standard fonts have all run once before the user's first
// page needs them. Its page holds a line in each of the three standard font
// families that files most often name without embedding them, and a filled
// box.

const FONTS = ["Helvetica", "Times-Roman", "Courier"];

export function samplePdf(): Uint8Array {
  const fontRefs = FONTS.map((_, i) => `/F${i + 1} ${4 + i} 0 R`).join(" ");
  let stream = "BT 24 TL 72 720 Td\n";
  FONTS.forEach((_, i) => (stream += `/F${i + 1} 18 Tf (Sample text 0123456789) Tj T*\n`));
  stream += "ET\n0 0 1 rg 72 72 200 40 re f\n";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << ${fontRefs} >> >> /Contents ${4 + FONTS.length} 0 R >>`,
    ...FONTS.map((name) => `<< /Type /Font /Subtype /Type1 /BaseFont /${name} >>`),
    `<< /Length ${stream.length} >>\nstream\n${stream}endstream`,
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  // Plain ASCII throughout, so each character is one byte.
  return new TextEncoder().encode(out);
}
