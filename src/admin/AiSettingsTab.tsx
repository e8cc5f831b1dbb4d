import type { Dispatch, FormEvent, SetStateAction } from 'react';
import { Save, Settings } from 'lucide-react';
import { apiClient, defaultBackendUrl, getBackendBaseUrl } from '../core/apiClient';
import { LabeledInput } from './LabeledInput';
import { NoticeStrip } from './NoticeStrip';
import { runWithNotice } from './notices';
import { buildAiSettingsUpdate, webhookAddress } from './requests';
import type { AiSettingsFields } from './requests';
import { cardClass, cardHeadingClass, inputClass, primaryButtonClass } from './styles';
import type { Notice, Organization } from './types';

interface AiSettingsTabProps {
  organization: Organization | null;
  fields: AiSettingsFields;
  onFieldsChange: Dispatch<SetStateAction<AiSettingsFields>>;
  maskedKey: string;
  notice: Notice;
  onNotice: (notice: Notice) => void;
  onSaved: () => Promise<void>;
}

/** The address to enter on the AI platform so that it reports the organisation's conversations. */
export function WebhookAddressBox({ organizationKey }: { organizationKey: string }) {
  const address = webhookAddress(getBackendBaseUrl(), defaultBackendUrl, organizationKey);
  return (
    <div className="mb-4 rounded-lg bg-darkBg border border-darkBorder p-3 text-xs">
      <p className="text-slate-400 mb-1">URL do Webhook para configurar no Davrilon (tempo real):</p>
      <code className="block font-mono text-emerald-400 select-all break-all">{address}</code>
    </div>
  );
}

export function AiSettingsTab({
  organization,
  fields,
  onFieldsChange,
  maskedKey,
  notice,
  onNotice,
  onSaved,
}: AiSettingsTabProps) {
  const setField = (name: keyof AiSettingsFields, value: string) =>
    onFieldsChange((current) => ({ ...current, [name]: value }));

  const saveAiSettings = async (event: FormEvent) => {
    event.preventDefault();
    await runWithNotice(
      onNotice,
      { success: 'Configurações Davrilon salvas com sucesso!', failure: 'Erro ao salvar configurações' },
      async () => {
        await apiClient.put('/organizations/my-org/gpt-settings', buildAiSettingsUpdate(fields, maskedKey));
        void onSaved();
        setField('apiKey', '');
      },
    );
  };

  return (
    <section className={cardClass}>
      <h2 className={cardHeadingClass}>
        <Settings size={20} className="text-blue-400" />
        Configuração Davrilon da sua Empresa
      </h2>
      <p className="text-sm text-slate-400 mb-4">
        A chave de API é mantida de forma segura no servidor e seus colaboradores não têm acesso a ela.
      </p>
      {organization?.organizationKey ? <WebhookAddressBox organizationKey={organization.organizationKey} /> : null}
      <NoticeStrip notice={notice} />
      <form onSubmit={saveAiSettings} className="space-y-4">
        <LabeledInput
          id="admin-api-key"
          label="Chave de API (Davrilon)"
          type="password"
          className={`${inputClass} font-mono`}
          value={fields.apiKey}
          onChange={(e) => setField('apiKey', e.target.value)}
          placeholder={maskedKey ? `Atual: ${maskedKey}` : 'Cole a API Key da sua empresa'}
          autoComplete="off"
        />
        <LabeledInput
          id="admin-agent-id"
          label="Agent ID"
          type="text"
          className={`${inputClass} font-mono`}
          value={fields.agentId}
          onChange={(e) => setField('agentId', e.target.value)}
          placeholder="ID do Agente no Davrilon"
          required
        />
        <LabeledInput
          id="admin-base-url"
          label="Base URL (Opcional)"
          type="text"
          value={fields.baseUrl}
          onChange={(e) => setField('baseUrl', e.target.value)}
        />
        <button type="submit" className={primaryButtonClass}>
          <Save size={16} />
          Salvar Configurações
        </button>
      </form>
    </section>
  );
}
