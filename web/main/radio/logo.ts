// A chosen logo file as a data address: scaled on a canvas so that its longer side is at most
// 256 px, as PNG, or as JPEG (quality 0.88) when the file was no PNG and that is shorter.

export const LOGO_SIDE = 256;

/** The drawn size of a `width` × `height` image whose longer side becomes at most `side`. */
export function logoSize(width: number, height: number, side = LOGO_SIDE): { width: number; height: number } {
  const scale = Math.min(1, side / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export async function scaledLogo(file: File): Promise<string> {
  if (!/^image\/(png|jpeg|webp|gif)$/.test(file.type)) throw new Error("not an image");
  const bitmap = await createImageBitmap(file);
  const size = logoSize(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no canvas");
  context.drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close();
  const png = canvas.toDataURL("image/png");
  if (file.type === "image/png") return png;
  const jpeg = canvas.toDataURL("image/jpeg", 0.88);
  return jpeg.length < png.length ? jpeg : png;
}
