/** Offers a text as a file download under a suggested name (the web view saves it). */
export function downloadText(text: string, fileName: string, type: string): void {
  const blob = new Blob([text], { type });
  const url = URL.createObjectURL(blob);
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = fileName;
  anchor.style.display = 'none';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  // The download reads the blob after this call returns; release it once that is surely done.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
