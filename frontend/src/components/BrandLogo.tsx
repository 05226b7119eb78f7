import logoUrl from 'virtual:brand-logo';

const SIZES: Record<string, number> = { xs: 22, sm: 32, md: 56, lg: 96, hero: 140 };


export function BrandLogo({ size = 'md', decorative = false }: { size?: string; decorative?: boolean }) {
  const px = SIZES[size] ?? SIZES.md;
  const name = size in SIZES ? size : 'md';
  return (
    <img
      class={`brand-logo brand-logo-${name}`}
      src={logoUrl}
      width={px}
      height={px}
      alt={decorative ? '' : 'Brisvane'}
      aria-hidden={decorative ? 'true' : undefined}
      draggable={false}
    />
  );
}
