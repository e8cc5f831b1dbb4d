/** The product's logo: a yellow "V" on an emerald-to-dark-green square. */
export function LogoSquare({ size }: { size: 'lg' | 'sm' }) {
  const box = size === 'lg' ? 'h-12 w-12 rounded-xl text-2xl' : 'h-10 w-10 rounded-lg text-xl';
  return (
    <div
      className={`${box} flex items-center justify-center border border-yellow-400/20 bg-gradient-to-br from-emerald-500 to-green-950 font-bold text-yellow-400`}
    >
      V
    </div>
  );
}
