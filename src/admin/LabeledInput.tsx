import type { InputHTMLAttributes } from 'react';
import { inputClass, labelClass } from './styles';

type LabeledInputProps = InputHTMLAttributes<HTMLInputElement> & { id: string; label: string };

/** A form field of the administration screens: its label above a text-like input. */
export function LabeledInput({ id, label, className = inputClass, ...input }: LabeledInputProps) {
  return (
    <div>
      <label htmlFor={id} className={labelClass}>
        {label}
      </label>
      <input id={id} className={className} {...input} />
    </div>
  );
}
