import { useEffect, useRef } from 'react';
import type { Dispatch, FormEvent, SetStateAction } from 'react';
import { Download, Save } from 'lucide-react';
import { apiClient } from '../core/apiClient';
import { LabeledInput } from './LabeledInput';
import { NoticeStrip } from './NoticeStrip';
import { runWithNotice } from './notices';
import { buildReleaseInfo } from './requests';
import { cardClass, cardHeadingClass, inputClass, labelClass, primaryButtonClass } from './styles';
import type { Notice, ReleaseUploadReply } from './types';

export interface ReleaseForm {
  version: string;
  downloadUrl: string;
  notes: string;
  mandatory: boolean;
  file: File | null;
  uploading: boolean;
}

export const emptyReleaseForm: ReleaseForm = {
  version: '',
  downloadUrl: '',
  notes: '',
  mandatory: false,
  file: null,
  uploading: false,
};

interface ReleaseTabProps {
  form: ReleaseForm;
  onFormChange: Dispatch<SetStateAction<ReleaseForm>>;
  notice: Notice;
  onNotice: (notice: Notice) => void;
}

/** Publishes a new desktop client release for every user of the service, optionally uploading its installer. */
export function ReleaseTab({ form, onFormChange, notice, onNotice }: ReleaseTabProps) {
  const update = (changes: Partial<ReleaseForm>) => onFormChange((current) => ({ ...current, ...changes }));
  const picker = useRef<HTMLInputElement>(null);

  // The chosen file outlives the tab, but a file picker drawn anew shows none: on return to the tab it
  // shows the chosen file again. Only then: a choice made in the picker shows itself.
  useEffect(() => {
    if (picker.current && form.file) showChosenFile(picker.current, form.file);
  }, []);

  const uploadReleaseFile = async () => {
    const file = form.file;
    if (!file) return;
    update({ uploading: true });
    try {
      await runWithNotice(
        onNotice,
        { success: 'Arquivo carregado com sucesso no servidor!', failure: 'Erro ao fazer upload do arquivo' },
        async () => {
          const body = new FormData();
          body.append('file', file, file.name);
          const reply = await apiClient.post<ReleaseUploadReply>('/settings/upload-release', body, {
            headers: { 'Content-Type': 'multipart/form-data' },
          });
          const downloadUrl = reply.data?.downloadUrl;
          if (typeof downloadUrl === 'string') update({ downloadUrl });
        },
      );
    } finally {
      update({ uploading: false });
    }
  };

  const publishRelease = async (event: FormEvent) => {
    event.preventDefault();
    await runWithNotice(
      onNotice,
      { success: 'Nova versão publicada para todos os clientes!', failure: 'Erro ao publicar versão' },
      async () => {
        await apiClient.post('/settings/release', buildReleaseInfo(form));
        update({ version: '', downloadUrl: '', notes: '', mandatory: false });
      },
    );
  };

  return (
    <section className={`${cardClass} max-w-xl`}>
      <h2 className={cardHeadingClass}>
        <Download size={20} className="text-blue-400" />
        Publicar Atualização Global do App
      </h2>
      <NoticeStrip notice={notice} />
      <form onSubmit={publishRelease} className="space-y-4">
        <div>
          <label htmlFor="release-file" className={labelClass}>
            1. Fazer Upload do Executável (.exe)
          </label>
          <div className="flex items-center gap-2">
            <input
              ref={picker}
              id="release-file"
              type="file"
              accept=".exe,.zip"
              className="flex-1 min-w-0 text-sm text-slate-300 file:mr-3 file:rounded-lg file:border-0 file:bg-darkBg file:px-3 file:py-2 file:text-slate-300"
              onChange={(e) => {
                const chosen = e.target.files?.[0];
                if (chosen) update({ file: chosen });
                // A picker closed without a choice keeps the file chosen before, and shows it.
                else if (form.file) showChosenFile(e.target, form.file);
              }}
            />
            <button
              type="button"
              onClick={() => void uploadReleaseFile()}
              disabled={!form.file || form.uploading}
              className="shrink-0 rounded-lg bg-slate-700 hover:bg-slate-600 px-3 py-2 text-sm text-slate-100 disabled:opacity-40 disabled:cursor-not-allowed"
            >
              {form.uploading ? 'Enviando...' : 'Enviar Arquivo'}
            </button>
          </div>
        </div>
        <LabeledInput
          id="release-version"
          label="2. Número da Versão"
          type="text"
          className={`${inputClass} font-mono`}
          value={form.version}
          onChange={(e) => update({ version: e.target.value })}
          placeholder="Ex: 1.0.1"
          required
        />
        <LabeledInput
          id="release-url"
          label="3. URL de Download"
          type="url"
          value={form.downloadUrl}
          onChange={(e) => update({ downloadUrl: e.target.value })}
          placeholder="https://seu-servidor.com.br/uploads/instalador.exe ou https://downloads.suaempresa.com.br/instalador.exe"
          required
        />
        <LabeledInput
          id="release-notes"
          label="Notas da Versão (Opcional)"
          type="text"
          value={form.notes}
          onChange={(e) => update({ notes: e.target.value })}
          placeholder="Ex: Correções de layout e melhorias"
        />
        <div className="flex items-center gap-2">
          <input
            id="mandatory"
            type="checkbox"
            checked={form.mandatory}
            onChange={(e) => update({ mandatory: e.target.checked })}
            className="h-4 w-4 rounded border-darkBorder bg-darkBg"
          />
          <label htmlFor="mandatory" className="text-sm text-slate-300">
            Atualização obrigatória
          </label>
        </div>
        <button type="submit" className={primaryButtonClass}>
          <Save size={16} />
          Publicar Atualização
        </button>
      </form>
    </section>
  );
}

/** Makes a file picker show `file` as its choice, where the page may set a picker's files. */
function showChosenFile(input: HTMLInputElement, file: File): void {
  if ((input.files && input.files.length > 0) || typeof DataTransfer === 'undefined') return;
  const transfer = new DataTransfer();
  transfer.items.add(file);
  input.files = transfer.files;
}
